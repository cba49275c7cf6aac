#pragma once
// A cpp-httplib server on 127.0.0.1 with a port of its own, plain HTTP or
// HTTPS, served from a thread for the life of the object; and a self-signed
// certificate for it made with the openssl command. Header-only: a test
// binary that includes it links cpp-httplib and OpenSSL::SSL itself.

// Every test unit sees the same httplib declarations: with TLS support.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "kovra_testing/command.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace kovra_testing {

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
  // "http://127.0.0.1:<port>" (or https).
  [[nodiscard]] std::string base() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }
  [[nodiscard]] std::string url(const std::string& path) const { return base() + path; }

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A certificate for 127.0.0.1 that no authority signed.
struct SelfSignedCertificate {
  TempDir dir{"kovra-cert"};
  std::filesystem::path cert = dir.path() / "cert.pem";
  std::filesystem::path key = dir.path() / "key.pem";

  SelfSignedCertificate() {
    const auto r = run_command({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                "-nodes", "-keyout", key.string(), "-out", cert.string(), "-days", "2", "-subj",
                                "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
};

}  // namespace kovra_testing
