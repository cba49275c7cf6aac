#pragma once
// A cpp-httplib server on 127.0.0.1 standing in for a provider's REST
// interface: handlers are registered before start(), the server runs on its
// own thread for the life of the object, and every request it saw is kept.

// Every test unit sees the same httplib declarations: with TLS support.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace provider_test {

struct SeenRequest {
  std::string method;
  std::string path;    // with its query
  std::string authorization;
  std::string user_agent;
  std::string accept;
  std::string content_type;
  std::string body;
};

class LoopbackServer {
 public:
  LoopbackServer() : server_(std::make_unique<httplib::Server>()) {
    // Recorded before routing, so a request is in seen() before its answer leaves.
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex_);
      seen_.push_back({req.method, req.target, req.get_header_value("Authorization"),
                       req.get_header_value("User-Agent"), req.get_header_value("Accept"),
                       req.get_header_value("Content-Type"), req.body});
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& routes() { return *server_; }

  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0) << "could not bind a loopback port";
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  void stop() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }

  [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
};

}  // namespace provider_test
