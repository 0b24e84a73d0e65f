#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/commands/args.hpp"
#include "app/notify/state.hpp"
#include "fw/app.hpp"

namespace corvane::desktop {

// The conversations whose toasts to withdraw: those with a record, a stored
// non-zero count, and a new count of 0 or none. With `n` locked. Pure.
std::vector<std::string> conversations_to_forget(const notifications::Notifications& n,
                                                 const args::CountMap& per_chat);

// "Corvane", or "Corvane (<count>)". Pure.
std::string unread_title(uint32_t count);
// The tray's tooltip: "Corvane", "Corvane: 1 unread message" or
// "Corvane: <count> unread messages". Pure.
std::string unread_tooltip(uint32_t count);

// The 32 x 32 RGBA badge for a non-zero total: a red disc with white digits
// ("99+" above 99). Pure.
fw::Image draw_unread_badge(uint32_t total);

// Command `desktop_set_unread` {count, perChat?} from the messaging page
// (untrusted; one bad value rejects the whole call before anything changes):
// withdraws the toasts of read conversations, keeps the total, tells the
// shell page (`messaging-unread`), and shows the total in the window's title,
// badge count and overlay icon. Loop thread; holds the Notifications lock,
// then the Unread lock, never both. Answers null.
void desktop_set_unread(const fw::App& app, fw::Invoke& invoke);

}  // namespace corvane::desktop
