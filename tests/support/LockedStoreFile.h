// Another process holding an SQLite store's file until it is told to let go:
// locked whole (`Hold::Whole`: BEGIN EXCLUSIVE, as an exclusive transaction or a
// stalled commit holds it, so readers are refused too) or as a writer in its
// transaction (`Hold::Writer`: BEGIN IMMEDIATE, which readers read past).
#pragma once

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace testsupport {

class LockedStoreFile {
 public:
  enum class Hold { Writer, Whole };

  LockedStoreFile(const std::string& file, Hold hold) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    if (::pipe(release_) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      sqlite3* db = nullptr;
      const bool held = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
                        sqlite3_exec(db, hold == Hold::Whole ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE", nullptr, nullptr,
                                     nullptr) == SQLITE_OK;
      char state = held ? 'L' : 'F';
      if (::write(ready[1], &state, 1) != 1) ::_exit(4);
      char go = 0;
      if (::read(release_[0], &go, 1) != 1) ::_exit(5);
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      ::_exit(held ? 0 : 6);
    }
    char state = 0;
    locked_ = pid_ > 0 && ::read(ready[0], &state, 1) == 1 && state == 'L';
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~LockedStoreFile() { release(); }
  LockedStoreFile(const LockedStoreFile&) = delete;
  LockedStoreFile& operator=(const LockedStoreFile&) = delete;

  // True while the other process holds the file as asked.
  bool locked() const { return locked_; }
  // Lets go and waits for the other process; true when it ended as it should.
  bool release() {
    if (pid_ <= 0) return false;
    char go = 'G';
    const bool told = ::write(release_[1], &go, 1) == 1;
    if (!told) ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(release_[0]);
    ::close(release_[1]);
    pid_ = -1;
    locked_ = false;
    return told && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool locked_ = false;
};

}  // namespace testsupport
