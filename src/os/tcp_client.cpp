/*
 * Carries out one request and answer on a non-blocking loopback socket: connect, send the whole
 * request, then read until the peer closes. Waiting happens in wait_for(), which cuts each step's
 * own limit down to what is left of one deadline fixed at the start. An answer is returned only
 * after an orderly close; on a failure the bytes read so far are dropped.
 */
#include "os/tcp_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "os/fd.hpp"
#include "os/files.hpp"

namespace corvane::os {

namespace {

using Clock = std::chrono::steady_clock;

std::unexpected<std::string> failed(int error_number) {
  return std::unexpected(os_error_text(error_number));
}

// Waits for `events` up to `limit`, never past `deadline`: 1 ready, 0 timed
// out, -1 error (errno set).
int wait_for(int fd, short events, std::chrono::milliseconds limit, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // With a limit of 3000 ms and 1200 ms left the wait is 1200. If the deadline passed 50 ms ago,
    // -50 is raised to 0, so poll looks once and returns; a negative value would make it wait
    // without end.
    auto wait = std::clamp(std::min(limit, left), std::chrono::milliseconds{0}, limit);
    pollfd p{.fd = fd, .events = events, .revents = 0};
    int n = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

}  // namespace

std::expected<std::string, std::string> loopback_exchange(uint16_t port, std::string_view request,
                                                          const ExchangeLimits& limits) {
  const auto deadline = Clock::now() + limits.deadline;
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return failed(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return failed(errno);
    int n = wait_for(fd.get(), POLLOUT, limits.connect_timeout, deadline);
    if (n < 0) return failed(errno);
    if (n == 0) return std::unexpected("the connection was not made in time");
    // Being writable only says that the connection attempt is over. SO_ERROR tells how it went,
    // for instance ECONNREFUSED when no one listens on the port.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return failed(errno);
    if (error != 0) return failed(error);
  }

  while (!request.empty()) {
    ssize_t n = ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    if (n > 0) {
      // send may take only part of the request; the rest goes out in the next round.
      request.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The socket's send buffer is full, so wait until the peer has drained some of it.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int ready = wait_for(fd.get(), POLLOUT, limits.deadline, deadline);
      if (ready < 0) return failed(errno);
      if (ready == 0) return std::unexpected("the deadline passed");
      continue;
    }
    return failed(errno);
  }

  std::string answer;
  char buffer[16384];
  for (;;) {
    // Needed besides wait_for(), since poll with a zero time-out still reports data that is ready,
    // and a peer that keeps sending would keep the loop alive.
    if (Clock::now() >= deadline) return std::unexpected("the deadline passed");
    int ready = wait_for(fd.get(), POLLIN, limits.read_timeout, deadline);
    if (ready < 0) return failed(errno);
    if (ready == 0) {
      // The wait was the shorter of the two limits, so the clock decides which one ran out.
      if (Clock::now() >= deadline) return std::unexpected("the deadline passed");
      return std::unexpected("a read timed out");
    }
    ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n == 0) return answer;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return failed(errno);
    }
    // Checked before appending: an answer of exactly `max_answer_bytes` passes, and one byte more
    // fails.
    if (answer.size() + static_cast<size_t>(n) > limits.max_answer_bytes)
      return std::unexpected("the answer is too long");
    answer.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace corvane::os
