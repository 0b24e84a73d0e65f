#include "os/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "os/fd.hpp"

namespace corvane::os {

namespace {

UniqueFd listen_on_loopback(uint16_t port, bool reuse_address) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  int one = 1;
  if (reuse_address && ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    fd.reset();
    return fd;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 128) != 0)
    fd.reset();
  return fd;
}

}  // namespace

// Connections that closed a moment ago (TIME_WAIT) keep a port from a plain
// bind for about a minute; with SO_REUSEADDR they don't (where their server
// allowed reuse too, as servers do), while a socket that still listens there
// keeps the port taken.
bool can_listen_on_loopback(uint16_t port) {
  return static_cast<bool>(listen_on_loopback(port, true));
}

std::optional<uint16_t> assign_loopback_port() {
  UniqueFd fd = listen_on_loopback(0, false);
  if (!fd) return std::nullopt;
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return std::nullopt;
  return ntohs(address.sin_port);
}

}  // namespace corvane::os
