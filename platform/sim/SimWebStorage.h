// The web storage of the simulated device: string items by key, one area per
// origin, as a browser keeps localStorage (for the device's life, and in a
// state folder across runs) and sessionStorage (one area per web view).
//
// Contract:
//  - Main thread only.
//  - An origin's area holds at most kQuota bytes of keys and values (UTF-8); a
//    set beyond it changes nothing and answers false (the page's
//    QuotaExceededError).
//  - With a file, every change is written to it at once (a new file put in
//    place); a file that cannot be read as one is moved aside to
//    "<file>.damaged" and the storage starts empty, so no stored data is lost.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class WebStorage {
 public:
  static constexpr std::size_t kQuota = 5 * 1024 * 1024;
  WebStorage() = default;
  explicit WebStorage(std::filesystem::path file);

  std::optional<std::string> get(const std::string& origin, const std::string& key) const;
  bool set(const std::string& origin, const std::string& key, const std::string& value);
  void remove(const std::string& origin, const std::string& key);
  void clear(const std::string& origin);
  std::vector<std::string> keys(const std::string& origin) const;

 private:
  void save() const;
  std::map<std::string, std::map<std::string, std::string>> areas_;
  std::optional<std::filesystem::path> file_;
};

}  // namespace sim
