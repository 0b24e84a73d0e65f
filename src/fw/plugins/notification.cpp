/*
 * Sends desktop notifications for pages. handle checks a page's title and body and passes them to
 * notify, which cleans both texts and sends them over the bus that attach took from the backend;
 * attach must therefore come first.
 */
#include "fw/plugins/notification.hpp"

#include "fw/app.hpp"
#include "os/utf8.hpp"

namespace fw::plugins {

void Notification::attach(const App& app) {
  app_name_ = app.context().product_name;
  bus_ = app.core().backend().notification_bus();
}

Status Notification::notify(std::string_view title, std::string_view body) {
  if (!bus_) return err("the notification plug-in is not attached");
  corvane::os::NotifyCall call;
  call.app_name = app_name_;
  call.summary = corvane::os::clean_text(title);
  call.body = corvane::os::clean_text(body);
  auto id = bus_->notify(call);
  if (!id) return err(id.error());
  return ok();
}

bool Notification::handle(const App&, std::string_view command, Invoke& invoke) {
  // No question is put to the user: both permission commands answer at once with a fixed grant.
  if (command == "is_permission_granted") {
    invoke.resolver.resolve(true);
    return true;
  }
  if (command == "request_permission") {
    invoke.resolver.resolve("granted");
    return true;
  }
  if (command != "notify") return false;
  const auto& args = invoke.request.args;
  std::string texts[2];
  const char* names[2] = {"title", "body"};
  for (int i = 0; i < 2; ++i) {
    // find on anything but a JSON object gives end(), so arguments of another type are reported as
    // a bad title.
    auto it = args.find(names[i]);
    if (it == args.end() || !it->is_string()) {
      invoke.resolver.reject(std::string("invalid args `") + names[i] +
                             "` for command `notify`: expected a string");
      return true;
    }
    texts[i] = it->get<std::string>();
  }
  if (auto shown = notify(texts[0], texts[1]); !shown)
    invoke.resolver.reject(shown.error());
  else
    invoke.resolver.resolve(nullptr);
  return true;
}

std::shared_ptr<Plugin> make_notification() {
  return std::make_shared<Notification>();
}

}  // namespace fw::plugins
