#include "LoopbackServer.h"

#include <stdexcept>

namespace testtls {

LoopbackServer::LoopbackServer(const ServerIdentity* identity) : tls_(identity != nullptr) {
  if (identity)
    server_ = std::make_unique<httplib::SSLServer>(identity->certFile.c_str(), identity->keyFile.c_str());
  else
    server_ = std::make_unique<httplib::Server>();
  if (!server_->is_valid()) throw std::runtime_error("loopback server: bad certificate or key");
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response);
    return httplib::Server::HandlerResponse::Handled;
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("loopback server: cannot bind 127.0.0.1");
  // The socket listens from the bind on: connections made before the thread
  // accepts wait in the backlog.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

LoopbackServer::~LoopbackServer() {
  server_->stop();
  thread_.join();
}

std::string LoopbackServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void LoopbackServer::answer(const std::string& path, int status, std::string body, std::string contentType) {
  platform::MutexLock lock(mutex_);
  Answer a;
  a.status = status;
  a.body = std::move(body);
  a.contentType = std::move(contentType);
  answers_[path] = std::move(a);
}

void LoopbackServer::redirect(const std::string& path, std::string location) {
  platform::MutexLock lock(mutex_);
  Answer a;
  a.status = 302;
  a.location = std::move(location);
  answers_[path] = std::move(a);
}

void LoopbackServer::trickle(const std::string& path, double interval, double total, std::string body) {
  platform::MutexLock lock(mutex_);
  Answer a;
  a.body = std::move(body);
  a.status = 200;
  a.contentType = "application/json";
  a.trickleInterval = interval;
  a.trickleTotal = total;
  answers_[path] = std::move(a);
}

std::vector<SeenRequest> LoopbackServer::seen() const {
  platform::MutexLock lock(mutex_);
  return seen_;
}

void LoopbackServer::serve(const httplib::Request& request, httplib::Response& response) {
  SeenRequest seen{request.method, request.path, request.target, request.version, {}, {}};
  for (const auto& [k, v] : request.params) seen.params.emplace_back(k, v);
  for (const auto& [k, v] : request.headers)
    if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT")
      seen.headers.emplace_back(k, v);
  Answer a;
  {
    platform::MutexLock lock(mutex_);
    seen_.push_back(std::move(seen));
    auto it = answers_.find(request.path);
    if (it != answers_.end()) a = it->second;
  }
  response.status = a.status;
  if (!a.location.empty()) response.set_header("Location", a.location);
  if (a.trickleInterval > 0) {
    auto step = std::chrono::duration<double>(a.trickleInterval);
    int steps = static_cast<int>(a.trickleTotal / a.trickleInterval);
    response.set_chunked_content_provider(
        a.contentType, [step, steps, body = a.body, sent = 0](size_t, httplib::DataSink& sink) mutable {
          if (sent == steps) {
            bool ok = sink.write(body.data(), body.size());
            sink.done();
            return ok;
          }
          std::this_thread::sleep_for(step);
          ++sent;
          return sink.write(" ", 1);
        });
    return;
  }
  response.set_content(a.body, a.contentType.c_str());
}

}  // namespace testtls
