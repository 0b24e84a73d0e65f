/*
 * Shows a title and body as a desktop toast, with the notification plug-in as the second route.
 * notify cleans the texts, builds the XML and sends it through show_system_toast, which chat
 * toasts use as well.
 */
#include "app/notify/notices.hpp"

#include "app/notify/toast_identity.hpp"
#include "app/shell/main_window.hpp"
#include "fw/fatal.hpp"
#include "fw/plugins/notification.hpp"
#include "os/log.hpp"
#include "os/utf8.hpp"

namespace corvane::notifications {

// Both texts are escaped, since a bare ampersand or angle bracket would be read as markup and
// break the document.
std::string notice_xml(std::string_view title, std::string_view body) {
  return "<toast><visual><binding template=\"ToastGeneric\"><text>" + os::escape_xml(title) +
         "</text><text>" + os::escape_xml(body) + "</text></binding></visual></toast>";
}

fw::Status show_system_toast(const fw::App& app, std::string_view xml,
                             std::optional<os::Toasts::Key> key,
                             std::function<void()> on_activated) {
  auto identity = toast_identity(app);
  // A missing identity is an ordinary error, which lets notify go on to the plug-in.
  if (!identity) return fw::err("the toast identity is not registered");
  auto shown = identity->toasts->show(xml, std::move(key), std::move(on_activated));
  if (!shown) return fw::err(shown.error());
  return fw::ok();
}

void notify(const fw::App& app, std::string_view title, std::string_view body) {
  // A NUL or a bad byte would cut or break the toast: replaced first.
  std::string clean_title = os::clean_text(title), clean_body = os::clean_text(body);
  // No key is passed, so a notice has no earlier toast to replace.
  auto shown = show_system_toast(app, notice_xml(clean_title, clean_body), std::nullopt,
                                 [app] { on_notice_activated(app); });
  if (shown) return;
  corvane::log("notify", shown.error());
  auto plugin = app.plugin<fw::plugins::Notification>();
  if (!plugin) fw::fatal("the notification plug-in is not registered");
  // The plug-in gets the cleaned plain texts and not the XML, so users see no escape sequences.
  if (auto fallback = plugin->notify(clean_title, clean_body); !fallback)
    corvane::log("notify", fallback.error());
}

void on_notice_activated(const fw::App& app) {
  shell::show_main_window(app);
}

}  // namespace corvane::notifications
