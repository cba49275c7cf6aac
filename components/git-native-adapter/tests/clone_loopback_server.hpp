#pragma once
// Loopback HTTP(S) servers for the remote tests (the shared loopback server
// and self-signed certificate) and a loopback port that nothing listens on.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kovra_testing/loopback_server.hpp"

namespace history_test {

using kovra_testing::LoopbackServer;
using kovra_testing::SelfSignedCertificate;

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
