// A loopback port for a test that must name one before its server binds it (a manual port in the
// settings, a port given on a command line).
//
//   const std::uint16_t port = tw::testing::unclaimed_port();
//
// A port taken from a bind to port 0 and let go is in the ephemeral range, where every other
// test program running beside this one binds its own servers and opens its connections, so it
// can be taken again before the server under test binds it. This one is drawn below that range
// and was free a moment ago; only another test naming ports the same way can take it, and the
// draw makes that unlikely.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>

namespace tw::testing {

inline std::uint16_t unclaimed_port() {
  unsigned ephemeral_low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral_low;
  const unsigned low = 10000;
  if (ephemeral_low <= low + 1000) throw std::runtime_error("no room below the ephemeral ports");
  std::mt19937 draw(std::random_device{}());
  std::uniform_int_distribution<unsigned> pick(low, ephemeral_low - 1);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto port = static_cast<std::uint16_t>(pick(draw));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (free) return port;
  }
  throw std::runtime_error("no free loopback port below the ephemeral range");
}

}  // namespace tw::testing
