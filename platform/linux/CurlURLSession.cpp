// The URL session on libcurl. One worker thread drives a curl multi handle, so
// transfers run side by side and none waits for another; each completion is
// posted to the session's completion queue.
//
// What goes on the wire is what curl sends by itself (Host, Accept: */*): no
// user agent, no Accept-Encoding, no cookies. TLS verification of peer and host
// name is always on; an extra authority file adds to the system store and never
// replaces it. Only HTTPS is spoken, and redirects are followed to HTTPS only,
// as an iOS app under App Transport Security does. The request's timeout covers
// the whole exchange. Nothing is cached: curl keeps no HTTP cache. A body over
// 1 MiB is refused (the task fails) rather than held.
//
// At most six transfers run at once, as the platform's session allows six
// connections to a host; the others wait in order, holding only their request
// (no curl handle, no connection, no TLS state), and start as those before them
// end, reusing their connections. A burst of requests (a page asking for
// thousands of update checks) so costs memory in proportion to six transfers,
// not to the burst. A request's timeout runs from when it starts.
#include "CurlURLSession.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/Mutex.h"

namespace linuxp {

namespace {

// NSURLErrorDomain codes for the failures a data task can meet.
platform::Error errorForCurl(CURLcode code, const char* detail) {
  static constexpr std::pair<CURLcode, std::int64_t> codes[] = {
      {CURLE_OPERATION_TIMEDOUT, -1001},        // NSURLErrorTimedOut
      {CURLE_UNSUPPORTED_PROTOCOL, -1022},      // NSURLErrorAppTransportSecurityRequiresSecureConnection
      {CURLE_URL_MALFORMAT, -1000},             // NSURLErrorBadURL
      {CURLE_COULDNT_RESOLVE_HOST, -1003},      // NSURLErrorCannotFindHost
      {CURLE_COULDNT_CONNECT, -1004},           // NSURLErrorCannotConnectToHost
      {CURLE_TOO_MANY_REDIRECTS, -1007},        // NSURLErrorHTTPTooManyRedirects
      {CURLE_PEER_FAILED_VERIFICATION, -1202},  // NSURLErrorServerCertificateUntrusted
      {CURLE_SSL_CONNECT_ERROR, -1200},         // NSURLErrorSecureConnectionFailed
      {CURLE_GOT_NOTHING, -1005},               // NSURLErrorNetworkConnectionLost
      {CURLE_SEND_ERROR, -1005},
      {CURLE_RECV_ERROR, -1005},
  };
  std::int64_t ns = -1;  // NSURLErrorUnknown
  for (const auto& [curl, nsurl] : codes)
    if (curl == code) ns = nsurl;
  platform::Error e;
  e.domain = "NSURLErrorDomain";
  e.code = ns;
  e.userInfo = {{"NSLocalizedDescription", detail && *detail ? detail : curl_easy_strerror(code)}};
  return e;
}

// The authorities of a PEM file, read once; empty when the file is unreadable.
std::vector<X509*> readAuthorities(const std::string& path) {
  std::vector<X509*> out;
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return out;
  while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) out.push_back(cert);
  std::fclose(f);
  return out;
}

struct Transfer {
  platform::URLRequest request;
  CURL* easy = nullptr;  // made when the transfer starts
  platform::DataTaskCompletion completion;
  std::string body;
  char errorText[CURL_ERROR_SIZE] = {};
};

// The most of a body held: a manifest is a few hundred bytes, and a server that
// sends without end must not fill the memory. A longer body fails the task
// (returning short makes curl end the transfer with CURLE_WRITE_ERROR).
constexpr std::size_t kMaxBodyBytes = 1 << 20;

// Transfers running at once (see the head of this file).
constexpr std::size_t kMaxRunning = 6;

size_t appendBody(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  if (size * count > kMaxBodyBytes - t->body.size()) return 0;
  t->body.append(data, size * count);
  return size * count;
}

class CurlURLSession : public platform::URLSession {
 public:
  CurlURLSession(platform::QueueRef completionQueue, std::optional<std::string> extraCAFile)
      : queue_(std::move(completionQueue)), multi_(curl_multi_init()) {
    if (extraCAFile) extraAuthorities_ = readAuthorities(*extraCAFile);
    if (multi_) worker_ = std::thread([this] { run(); });
  }

  ~CurlURLSession() override {
    {
      platform::MutexLock lock(mutex_);
      stopping_ = true;
    }
    if (multi_) curl_multi_wakeup(multi_);
    if (worker_.joinable()) worker_.join();
    for (auto* t : inbox_) finish(t, CURLE_ABORTED_BY_CALLBACK, "The session was closed.");
    for (auto* t : waiting_) finish(t, CURLE_ABORTED_BY_CALLBACK, "The session was closed.");
    for (auto* t : running_) {
      curl_multi_remove_handle(multi_, t->easy);
      finish(t, CURLE_ABORTED_BY_CALLBACK, "The session was closed.");
    }
    if (multi_) curl_multi_cleanup(multi_);
    for (X509* cert : extraAuthorities_) X509_free(cert);
  }

  void dataTask(const platform::URLRequest& request, platform::DataTaskCompletion completion) override {
    auto* t = new Transfer{request, nullptr, std::move(completion), {}, {}};
    if (!multi_) {
      // Posted like any other completion: never inside this call.
      return finish(t, CURLE_FAILED_INIT, "The request could not be started.");
    }
    {
      platform::MutexLock lock(mutex_);
      if (!stopping_) {
        inbox_.push_back(t);
        t = nullptr;
      }
    }
    if (t) return finish(t, CURLE_ABORTED_BY_CALLBACK, "The session was closed.");
    curl_multi_wakeup(multi_);
  }

 private:
  bool configure(Transfer* t, const platform::URLRequest& request) {
    CURL* e = t->easy;
    bool ok = curl_easy_setopt(e, CURLOPT_URL, request.url.absoluteString().c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, appendBody) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEDATA, t) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorText) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_PRIVATE, t) == CURLE_OK;
    if (request.httpMethod == "HEAD")
      ok = ok && curl_easy_setopt(e, CURLOPT_NOBODY, 1L) == CURLE_OK;
    else if (request.httpMethod != "GET")
      ok = ok && curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.httpMethod.c_str()) == CURLE_OK;
    if (std::isfinite(request.timeoutInterval) && request.timeoutInterval > 0) {
      double ms = std::ceil(request.timeoutInterval * 1000);
      ok = ok && curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::min(ms, 2147483647.0))) == CURLE_OK;
    }
    if (!extraAuthorities_.empty()) {
      // The callback adds the authorities to the store curl has just filled
      // from the system bundle; with the store cache on, it would add them to a
      // store shared by later connections, so each connection builds its own.
      ok = ok && curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L) == CURLE_OK;
      ok = ok && curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, addAuthorities) == CURLE_OK;
      ok = ok && curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, this) == CURLE_OK;
    }
    return ok;
  }

  static CURLcode addAuthorities(CURL*, void* sslctx, void* self) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
    if (!store) return CURLE_SSL_CERTPROBLEM;
    for (X509* cert : static_cast<CurlURLSession*>(self)->extraAuthorities_) X509_STORE_add_cert(store, cert);
    return CURLE_OK;
  }

  void run() EXCLUDES(mutex_) {
    while (true) {
      {
        platform::MutexLock lock(mutex_);
        if (stopping_) return;
        for (auto* t : inbox_) waiting_.push_back(t);
        inbox_.clear();
      }
      // At most kMaxRunning at once; the others wait their turn, holding only
      // their request, and reuse the connections of those before them.
      while (running_.size() < kMaxRunning && !waiting_.empty()) {
        Transfer* t = waiting_.front();
        waiting_.pop_front();
        t->easy = curl_easy_init();
        if (t->easy && configure(t, t->request) && curl_multi_add_handle(multi_, t->easy) == CURLM_OK)
          running_.push_back(t);
        else
          finish(t, CURLE_FAILED_INIT, "The request could not be started.");
      }
      int stillRunning = 0;
      curl_multi_perform(multi_, &stillRunning);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
        CURLcode result = msg->data.result;
        curl_multi_remove_handle(multi_, msg->easy_handle);
        std::erase(running_, t);
        finish(t, result, t->errorText);
      }
      // A freed place goes to the next waiting transfer at once.
      if (running_.size() < kMaxRunning && !waiting_.empty()) continue;
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  // Posts the completion and frees the transfer.
  void finish(Transfer* t, CURLcode result, const char* detail) {
    std::optional<std::string> body;
    std::optional<platform::URLResponse> response;
    std::optional<platform::Error> error;
    if (result == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      body = std::move(t->body);
      response = platform::URLResponse{static_cast<int>(status)};
    } else {
      error = errorForCurl(result, detail);
    }
    if (t->easy) curl_easy_cleanup(t->easy);
    queue_->async([completion = std::move(t->completion), body = std::move(body), response, error]() mutable {
      if (completion) completion(std::move(body), response, std::move(error));
    });
    delete t;
  }

  platform::QueueRef queue_;
  CURLM* multi_;
  std::vector<X509*> extraAuthorities_;
  platform::Mutex mutex_;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<Transfer*> inbox_ GUARDED_BY(mutex_);
  std::deque<Transfer*> waiting_;   // worker thread only (and the destructor after join)
  std::vector<Transfer*> running_;  // worker thread only (and the destructor after join)
  std::thread worker_;
};

}  // namespace

std::shared_ptr<platform::URLSession> makeCurlURLSession(platform::QueueRef completionQueue,
                                                         std::optional<std::string> extraCAFile) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return std::make_shared<CurlURLSession>(std::move(completionQueue), std::move(extraCAFile));
}

}  // namespace linuxp
