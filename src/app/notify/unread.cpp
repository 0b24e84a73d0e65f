#include "app/notify/unread.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/notify/conversations.hpp"
#include "app/shell/tray.hpp"
#include "os/log.hpp"

namespace corvane::desktop {

namespace {

constexpr uint32_t kSide = 32;

// 3 x 5 cells per glyph, one byte per row, bit 4 the left column.
constexpr std::array<std::array<uint8_t, 5>, 11> kFont = {{
    {7, 5, 5, 5, 7},  // 0
    {2, 6, 2, 2, 7},  // 1
    {7, 1, 7, 4, 7},  // 2
    {7, 1, 7, 1, 7},  // 3
    {5, 5, 7, 1, 1},  // 4
    {7, 4, 7, 1, 7},  // 5
    {7, 4, 7, 5, 7},  // 6
    {7, 1, 1, 1, 1},  // 7
    {7, 5, 7, 5, 7},  // 8
    {7, 5, 7, 1, 7},  // 9
    {0, 2, 7, 2, 0},  // plus
}};
constexpr size_t kPlus = 10;

}  // namespace

std::vector<std::string> conversations_to_forget(const notifications::Notifications& n,
                                                 const args::CountMap& per_chat) {
  std::vector<std::string> out;
  for (const auto& [id, conversation] : n.conversations) {
    auto stored = n.unread_by_chat.find(id);
    if (stored == n.unread_by_chat.end() || stored->second == 0) continue;
    auto now = per_chat.find(id);
    if (now == per_chat.end() || now->second == 0) out.push_back(id);
  }
  return out;
}

std::string unread_title(uint32_t count) {
  return count == 0 ? "Corvane" : "Corvane (" + std::to_string(count) + ")";
}

std::string unread_tooltip(uint32_t count) {
  if (count == 0) return "Corvane";
  if (count == 1) return "Corvane: 1 unread message";
  return "Corvane: " + std::to_string(count) + " unread messages";
}

fw::Image draw_unread_badge(uint32_t total) {
  fw::Image image{kSide, kSide, std::vector<uint8_t>(kSide * kSide * 4)};
  auto at = [&](uint32_t x, uint32_t y) { return image.rgba.data() + (y * kSide + x) * 4; };
  for (uint32_t y = 0; y < kSide; ++y) {
    for (uint32_t x = 0; x < kSide; ++x) {
      float dx = static_cast<float>(x) - 15.5f, dy = static_cast<float>(y) - 15.5f;
      float d = std::sqrt(dx * dx + dy * dy);
      float alpha = 255.0f * std::min(1.0f, std::max(0.0f, 16.0f - d));
      uint8_t* p = at(x, y);
      p[0] = 217;
      p[1] = 48;
      p[2] = 37;
      p[3] = static_cast<uint8_t>(std::clamp(alpha, 0.0f, 255.0f));
    }
  }

  std::vector<size_t> glyphs;
  if (total <= 9)
    glyphs = {total};
  else if (total <= 99)
    glyphs = {total / 10, total % 10};
  else
    glyphs = {9, 9, kPlus};
  const uint32_t n = static_cast<uint32_t>(glyphs.size());
  const uint32_t s = n == 1 ? 4 : n == 2 ? 3 : 2;
  const uint32_t width = (4 * n - 1) * s;
  const uint32_t x0 = (kSide - width) / 2;
  const uint32_t y0 = (2048 - 320 * s) / 128;
  for (uint32_t k = 0; k < n; ++k) {
    for (uint32_t r = 0; r < 5; ++r) {
      for (uint32_t c = 0; c < 3; ++c) {
        if (!(kFont[glyphs[k]][r] & (4 >> c))) continue;
        uint32_t left = x0 + 4 * s * k + c * s, top = y0 + r * s;
        for (uint32_t y = top; y < top + s; ++y)
          for (uint32_t x = left; x < left + s; ++x) std::fill_n(at(x, y), 4, uint8_t{255});
      }
    }
  }
  return image;
}

void desktop_set_unread(const fw::App& app, fw::Invoke& invoke) {
  auto unread = notifications::state_or_reject<Unread>(app, invoke);
  if (!unread) return;
  auto notes = notifications::state_or_reject<notifications::Notifications>(app, invoke);
  if (!notes) return;
  const auto& a = invoke.request.args;
  auto count = args::count(a, "count", "desktop_set_unread");
  if (!count) return invoke.resolver.reject(count.error());
  auto per_chat = args::count_map(a, "perChat", "desktop_set_unread");
  if (!per_chat) return invoke.resolver.reject(per_chat.error());

  if (*per_chat) {
    std::lock_guard lock(notes->mutex);
    auto forget = conversations_to_forget(*notes, **per_chat);
    notes->unread_by_chat.clear();
    for (const auto& [id, n] : **per_chat)
      if (n != 0) notes->unread_by_chat.emplace(id, n);
    for (const auto& id : forget) notifications::forget_conversation(app, *notes, id);
  }
  {
    std::lock_guard lock(unread->mutex);
    unread->total = *count;
  }
  (void)app.emit_to("main", "messaging-unread", *count);
  shell::set_tray_tooltip(app, unread_tooltip(*count));

  auto main = app.window("main");
  if (!main) return invoke.resolver.resolve(nullptr);
  (void)main->set_title(unread_title(*count));
  (void)main->set_badge_count(*count ? std::optional<int64_t>(*count) : std::nullopt);
  // One call with one optional: with a call per branch GCC 12 at -O3 calls the
  // empty one's image "maybe uninitialized", which fails the release build.
  std::optional<fw::Image> icon;
  if (*count) icon = draw_unread_badge(*count);
  auto overlay = main->set_overlay_icon(std::move(icon));
  if (!overlay) corvane::log("badge", overlay.error());
  invoke.resolver.resolve(nullptr);
}

}  // namespace corvane::desktop
