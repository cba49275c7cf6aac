#pragma once
// Loopback HTTP(S) servers for the remote tests: a cpp-httplib server on
// 127.0.0.1 with a port of its own, served from a thread for the life of the
// object; a self-signed certificate made with the openssl command; and a
// loopback port that nothing listens on.

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "kovra_testing/command.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace history_test {

class LoopbackServer {
 public:
  // Plain HTTP.
  LoopbackServer() : server_(std::make_unique<httplib::Server>()) {}
  // HTTPS with the given certificate and key files.
  LoopbackServer(const std::filesystem::path& cert, const std::filesystem::path& key)
      : server_(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())), tls_(true) {}
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Register handlers here before start().
  httplib::Server& routes() { return *server_; }

  // Binds (the socket listens from here on) and serves from a thread.
  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0) << "could not bind a loopback port";
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  void stop() {
    stopping_.store(true);
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }
  // Set when the server is going away; long-running handlers watch it.
  [[nodiscard]] bool stopping() const { return stopping_.load(); }

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string url(const std::string& path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A certificate for 127.0.0.1 that no authority signed.
struct SelfSignedCertificate {
  kovra_testing::TempDir dir{"kovra-cert"};
  std::filesystem::path cert = dir.path() / "cert.pem";
  std::filesystem::path key = dir.path() / "key.pem";

  SelfSignedCertificate() {
    const auto r = kovra_testing::run_command(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         key.string(), "-out", cert.string(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
         "subjectAltName=IP:127.0.0.1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
};

// A loopback port that was free a moment ago and has nothing listening.
inline int closed_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace history_test
