#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvane::os {

struct ExchangeLimits {
  std::chrono::milliseconds connect_timeout{500};
  std::chrono::milliseconds read_timeout{3000};  // for each read
  // For the whole exchange, so that a peer that keeps sending a little
  // within every read time-out cannot hold the caller without end.
  std::chrono::milliseconds deadline{5000};
  size_t max_answer_bytes = 1 << 20;
};

// One request-and-answer over a fresh TCP connection to 127.0.0.1:`port`:
// writes `request` whole, then reads until the peer closes the connection
// (an orderly shutdown ends the answer) and answers every byte read. Fails,
// with a short text, when the connection is refused or not made in time, a
// read waits longer than its time-out, the deadline passes, the answer grows
// past its cap, or a read or write fails. The socket is closed on every path.
// Writes never raise SIGPIPE. Any thread; blocks up to `limits.deadline`.
std::expected<std::string, std::string> loopback_exchange(uint16_t port, std::string_view request,
                                                          const ExchangeLimits& limits = {});

}  // namespace corvane::os
