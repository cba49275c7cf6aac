#pragma once
// The shared loopback server standing in for a provider's REST interface,
// keeping every request it saw.

#include <mutex>
#include <string>
#include <vector>

#include "kovra_testing/loopback_server.hpp"

namespace provider_test {

// Answers a request with a JSON body.
inline void json_reply(httplib::Response& res, const std::string& body) { res.set_content(body, "application/json"); }

struct SeenRequest {
  std::string method;
  std::string path;    // with its query
  std::string authorization;
  std::string user_agent;
  std::string accept;
  std::string content_type;
  std::string body;
};

class LoopbackServer : public kovra_testing::LoopbackServer {
 public:
  LoopbackServer() {
    // Recorded before routing, so a request is in seen() before its answer leaves.
    routes().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex_);
      seen_.push_back({req.method, req.target, req.get_header_value("Authorization"),
                       req.get_header_value("User-Agent"), req.get_header_value("Accept"),
                       req.get_header_value("Content-Type"), req.body});
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }
  // Stopped before the record goes, so no handler writes into a freed one.
  ~LoopbackServer() { stop(); }

  [[nodiscard]] std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
};

}  // namespace provider_test
