// A small HTTPS (or plain HTTP) server on 127.0.0.1 for the tests, on a port of
// its own choosing, answering by path and recording every request as it saw it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "tests/support/TestAuthority.h"

namespace testtls {

struct SeenRequest {
  std::string method, path, target, version;
  std::vector<std::pair<std::string, std::string>> params;
  // The request's header lines, names as sent (the server's own bookkeeping
  // entries left out).
  std::vector<std::pair<std::string, std::string>> headers;
};

class LoopbackServer {
 public:
  // HTTPS with this identity; without one, plain HTTP.
  explicit LoopbackServer(const ServerIdentity* identity);
  ~LoopbackServer();

  int port() const { return port_; }
  std::string origin() const;

  // Answers GET `path` with status and body (and a content type).
  void answer(const std::string& path, int status, std::string body, std::string contentType = "application/json");
  // Answers GET `path` with a 302 to `location`.
  void redirect(const std::string& path, std::string location);
  // Sends a 200 header at once, then a space every `interval` seconds for
  // `total` seconds, then `body`: a slow answer that never goes idle.
  void trickle(const std::string& path, double interval, double total, std::string body);

  std::vector<SeenRequest> seen() const;

 private:
  struct Answer {
    int status = 404;
    std::string body, contentType, location;
    double trickleInterval = 0, trickleTotal = 0;
  };
  void serve(const httplib::Request& request, httplib::Response& response);

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  bool tls_;
  std::thread thread_;
  mutable platform::Mutex mutex_;
  std::map<std::string, Answer> answers_ GUARDED_BY(mutex_);
  std::vector<SeenRequest> seen_ GUARDED_BY(mutex_);
};

}  // namespace testtls
