#pragma once

#include <cstdint>
#include <optional>

namespace corvane::os {

// Whether a listening TCP socket can be opened on 127.0.0.1 at `port` now:
// bound with SO_REUSEADDR (so connections of a previous run that are still
// closing don't count; a listener does), listening with a backlog of 128, and
// closed at once (the port is free at that moment, not held). Any thread;
// does not block.
bool can_listen_on_loopback(uint16_t port);

// The port that the system assigns to a listening socket on 127.0.0.1 at port
// 0, bound without any address-reuse option and closed again; none when no such socket can be had.
std::optional<uint16_t> assign_loopback_port();

}  // namespace corvane::os
