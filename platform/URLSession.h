// URL session: HTTP(S) data tasks.
//
// Contract:
//  - `dataTask` starts the request and returns at once; the completion runs once,
//    on the session's own queue (never the main thread, never inside the call).
//  - The completion gets the body when a response arrived (for any status), or
//    none on failure (no connection, TLS refused, timeout over the whole exchange,
//    a redirect that is not HTTPS, a body over the host's size limit), and the
//    status when there was a response.
//  - `timeoutInterval` (positive and finite) limits the whole exchange, from the
//    start of the task to the last byte of the body, and the host enforces it
//    itself: a server that trickles a byte now and then still fails at that
//    limit. (An iOS request's own timeoutInterval is an idle timeout, reset by
//    every packet; an iOS host sets the session's timeoutIntervalForResource, or
//    cancels the task from its own timer, to keep this.) The failure is an error
//    with no body and no response, delivered once, on the session's queue.
//  - The request carries no header beyond what the client adds by itself.
//  - A host keeps all this with a session of its own that has a delegate: a
//    whole-exchange limit, a redirect check and a body limit checked as the data
//    arrives cannot be had from a shared session with no delegate, nor from a
//    task made with a completion handler (it gets no data callbacks).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Foundation.h"
#include "URL.h"

namespace platform {

enum class URLRequestCachePolicy : int {
  UseProtocolCachePolicy = 0,
  ReloadIgnoringLocalCacheData = 1,
  ReturnCacheDataElseLoad = 2,
  ReturnCacheDataDontLoad = 3,
  ReloadIgnoringLocalAndRemoteCacheData = 4,
  ReloadRevalidatingCacheData = 5,
};

struct URLRequest {
  URL url;
  std::string httpMethod = "GET";
  double timeoutInterval = 60;
  URLRequestCachePolicy cachePolicy = URLRequestCachePolicy::UseProtocolCachePolicy;
};

struct URLResponse {
  int statusCode = 0;
};

using DataTaskCompletion = std::function<void(std::optional<std::string> body, std::optional<URLResponse> response,
                                              std::optional<Error> error)>;

class URLSession {
 public:
  virtual ~URLSession() = default;
  virtual void dataTask(const URLRequest& request, DataTaskCompletion completion) = 0;
};

}  // namespace platform
