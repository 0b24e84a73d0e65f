#include "fw/plugins/dialog.hpp"

#include <future>

#include "fw/app.hpp"
#include "fw/fatal.hpp"

namespace fw::plugins {

bool Dialog::ask(const App& app, const MessageDialog& dialog) const {
  if (app.on_loop_thread()) fatal("a blocking dialog was asked for on the event-loop thread");
  auto choice = std::make_shared<std::promise<bool>>();
  auto answer = choice->get_future();
  auto shown = app.loop().post([app, dialog, choice]() mutable {
    app.core().backend().show_message_dialog(dialog,
                                             [choice = std::move(choice)](bool first) mutable {
                                               if (choice) choice->set_value(first);
                                               choice.reset();  // answered once
                                             });
  });
  if (!shown) return false;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return false;  // the loop ended first
  }
}

std::shared_ptr<Plugin> make_dialog() {
  return std::make_shared<Dialog>();
}

}  // namespace fw::plugins
