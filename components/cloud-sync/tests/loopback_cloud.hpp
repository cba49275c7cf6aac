/*
 * Each request is handled on a server thread: one dispatch function copies it into a SeenRequest,
 * logs it and looks up its handler under a mutex, then runs that handler with the mutex released.
 * The Reply it returns becomes the status, headers and body of the answer. Test code adds handlers
 * and reads the log through the same mutex, so both may happen while requests arrive. The
 * constructor returns only once the server is running, and the destructor stops it before joining
 * its thread.
 */
#pragma once
// A real HTTP server on the loopback interface standing in for the cloud
// service. Tests register handlers per method and path (exact match, query
// excluded) and read back every request that arrived.

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace cloud_test {

struct SeenRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query as sent
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;

  // Throws when the body is not valid JSON, an empty body included.
  [[nodiscard]] nlohmann::json json() const { return nlohmann::json::parse(body); }
  // The name must be given in lower case, as the keys are stored that way. An absent header and an
  // empty one both give an empty string; has_header() tells them apart.
  [[nodiscard]] std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  [[nodiscard]] bool has_header(const std::string& name) const { return headers.contains(name); }
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;

  static Reply json(int status, const nlohmann::json& value) { return Reply{status, value.dump(), "application/json", {}}; }
  static Reply raw(int status, std::string body) { return Reply{status, std::move(body), "text/plain", {}}; }
};

using Handler = std::function<Reply(const SeenRequest&)>;

class LoopbackCloud {
 public:
  LoopbackCloud() {
    auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
      SeenRequest seen;
      seen.method = req.method;
      seen.path = req.path;
      seen.target = req.target;
      for (const auto& [name, value] : req.headers) {
        std::string lower;
        for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        // A header sent more than once keeps only the last value visited.
        seen.headers[lower] = value;
      }
      seen.body = req.body;
      Handler handler;
      {
        // The handler is copied out and called after this block, so it may itself call on() or
        // requests(); the mutex is not recursive. The request is logged before its handler runs,
        // so unrouted requests are logged too.
        std::lock_guard lock(mutex_);
        requests_.push_back(seen);
        auto it = handlers_.find(seen.method + " " + seen.path);
        if (it != handlers_.end()) handler = it->second;
      }
      Reply reply = handler ? handler(seen) : Reply::json(404, {{"summary", "no such test route"}});
      res.status = reply.status;
      for (const auto& [name, value] : reply.headers) res.set_header(name, value);
      if (!reply.body.empty()) res.set_content(reply.body, reply.content_type);
    };
    for (const char* pattern : {".*"}) {
      server_.Get(pattern, dispatch);
      server_.Post(pattern, dispatch);
      server_.Put(pattern, dispatch);
      server_.Patch(pattern, dispatch);
      server_.Delete(pattern, dispatch);
    }
    // The system picks a free port. Binding happens before the thread starts, so port_ is settled
    // before anyone can read it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackCloud() {
    // Stopping makes the listen call return; without it the join would wait forever.
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  LoopbackCloud(const LoopbackCloud&) = delete;
  LoopbackCloud& operator=(const LoopbackCloud&) = delete;

  [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] int port() const { return port_; }

  void on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[method + " " + path] = std::move(handler);
  }
  // Answers the route with the replies in turn, the last one repeating.
  void on_sequence(const std::string& method, const std::string& path, std::vector<Reply> replies) {
    // Handlers are copied for every request, so the replies and the counter sit behind shared
    // pointers to give the copies one common position. Three replies are served as 0, 1, 2, 2 and
    // so on. The list must hold at least one reply.
    auto shared = std::make_shared<std::vector<Reply>>(std::move(replies));
    auto index = std::make_shared<std::size_t>(0);
    on(method, path, [shared, index](const SeenRequest&) {
      const std::size_t i = std::min(*index, shared->size() - 1);
      ++*index;
      return (*shared)[i];
    });
  }

  [[nodiscard]] std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  [[nodiscard]] std::vector<SeenRequest> requests_to(const std::string& path) const {
    std::vector<SeenRequest> out;
    for (auto& r : requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  void clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<SeenRequest> requests_;
};

}  // namespace cloud_test
