#include "app/run.hpp"

#include <pthread.h>

#include <cstdlib>
#include <optional>

#include "app/auth/state.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/context.hpp"
#include "app/layout/layout.hpp"
#include "app/notify/state.hpp"
#include "app/settings/state.hpp"
#include "app/setup.hpp"
#include "app/shell/run_events.hpp"
#include "app/shell/window_events.hpp"
#include "app/update/state.hpp"
#include "app/update/updater.hpp"
#include "fw/fatal.hpp"
#include "fw/plugins/autostart.hpp"
#include "fw/plugins/dialog.hpp"
#include "fw/plugins/notification.hpp"
#include "fw/plugins/opener.hpp"

namespace corvane {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

void* context_thread(void* out) {
  *static_cast<std::optional<fw::Context>*>(out) = build_context();
  return nullptr;
}

// The context is built on a thread with a large stack: its generated tables
// are deep, and the main thread's stack is not ours to size.
fw::Context build_context_on_thread() {
  std::optional<fw::Context> context;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
      pthread_create(&thread, &attr, &context_thread, &context) != 0) {
    fw::fatal("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_setname_np(thread, "create-context");
  pthread_join(thread, nullptr);
  if (!context) fw::fatal("building the application context failed");
  return std::move(*context);
}

}  // namespace

fw::Builder configure() {
  fw::Builder builder;
  builder.plugin(fw::plugins::make_opener());
  builder.plugin(fw::plugins::make_notification());
  builder.plugin(fw::plugins::make_dialog());
  builder.plugin(updater::make_updater_plugin());
  builder.plugin(fw::plugins::make_autostart({"--hidden"}));
  builder.manage(std::make_shared<desktop::Unread>())
      .manage(std::make_shared<notifications::Notifications>())
      .manage(std::make_shared<updater::Updates>())
      .manage(std::make_shared<auth::Auth>())
      .manage(std::make_shared<settings::State>())
      .manage(std::make_shared<LayoutState>());
  builder.invoke_handler(&commands::invoke_handler)
      .setup(&setup)
      .on_window_event(&shell::on_window_event);
  return builder;
}

fw::App build_app(std::unique_ptr<fw::Backend> backend, std::vector<std::string> args) {
  fw::Builder builder = configure();
  fw::Context context = build_context_on_thread();
  auto app = builder.build(std::move(context), std::move(backend), std::move(args));
  if (!app) fw::fatal("error while building the application: " + app.error());
  return *app;
}

void on_run_event(const fw::App& app, fw::RunEvent& event) {
  shell::on_run_event(app, event);
}

}  // namespace corvane
