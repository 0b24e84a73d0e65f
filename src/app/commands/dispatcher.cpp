/*
 * Maps the command names a page may call to their bodies and runs the one asked for. The name is
 * found by binary search in a table fixed at compile time, and its kind decides whether the body
 * runs at once on the caller's thread or in a spawned task. Answering is left to the body: nothing
 * here touches the resolver.
 */
#include "app/commands/dispatcher.hpp"

#include <algorithm>
#include <array>

#include "app/auth/authorize.hpp"
#include "app/auth/sign_out.hpp"
#include "app/auth/state.hpp"
#include "app/autostart.hpp"
#include "app/engine/commands.hpp"
#include "app/modules/module_commands.hpp"
#include "app/modules/views.hpp"
#include "app/notify/conversations.hpp"
#include "app/notify/unread.hpp"
#include "app/settings/commands.hpp"
#include "app/update/install.hpp"
#include "app/update/state.hpp"
#include "app/zoom/zoom.hpp"

namespace corvane::commands {

namespace {

// Alphabetical; a command enters with its real body.
constexpr std::array kTable = {
    Command{"activate_media_manager", Kind::Task, &engine::activate_media_manager},
    Command{"auth_status", Kind::Sync, &auth::auth_status},
    Command{"deactivate_media_manager", Kind::Task, &engine::deactivate_media_manager},
    Command{"desktop_notify", Kind::Sync, &notifications::desktop_notify},
    Command{"desktop_ready", Kind::Sync, &modules::desktop_ready},
    Command{"desktop_set_unread", Kind::Sync, &desktop::desktop_set_unread},
    Command{"engine_status", Kind::Task, &engine::engine_status},
    Command{"get_autostart", Kind::Sync, &get_autostart},
    Command{"get_settings", Kind::Sync, &settings::get_settings},
    Command{"hide_auth", Kind::Task, &auth::hide_auth},
    Command{"hide_modules", Kind::Task, &modules::hide_modules},
    Command{"install_update", Kind::Sync, &updater::install_update},
    Command{"module_command", Kind::Sync, &modules::module_command},
    Command{"module_fullscreen", Kind::Task, &modules::module_fullscreen},
    Command{"module_go", Kind::Task, &modules::module_go},
    Command{"module_zoom", Kind::Sync, &zoom::module_zoom},
    Command{"open_module", Kind::Task, &modules::open_module},
    Command{"page_zoom", Kind::Sync, &zoom::page_zoom},
    Command{"reload_module", Kind::Task, &modules::reload_module},
    Command{"request_sign_out", Kind::Sync, &auth::request_sign_out},
    Command{"set_autostart", Kind::Sync, &set_autostart},
    Command{"set_settings", Kind::Sync, &settings::set_settings},
    Command{"sign_in", Kind::Task, &auth::sign_in},
    Command{"sign_out", Kind::Task, &auth::sign_out},
    Command{"start_engine", Kind::Task, &engine::start_engine},
    Command{"update_ready", Kind::Sync, &updater::update_ready},
};

// Binary search needs this order, so a command put in the wrong place stops the build instead of
// going unfound. Names must also differ: of two equal ones the search reaches only the first.
static_assert(std::is_sorted(kTable.begin(), kTable.end(),
                             [](const Command& a, const Command& b) { return a.name < b.name; }));

// The length test goes by the table: sign_in has 7 characters, deactivate_media_manager 24. A
// command with a shorter or longer name needs the bounds moved, or it is never found.
const Command* find(std::string_view name) {
  // No command name is shorter or longer than these bounds.
  if (name.size() < 7 || name.size() > 24) return nullptr;
  auto it = std::lower_bound(kTable.begin(), kTable.end(), name,
                             [](const Command& c, std::string_view n) { return c.name < n; });
  // lower_bound gives the first name not less than the one sought, which may be another: get_theme
  // would land on hide_auth.
  if (it == kTable.end() || it->name != name) return nullptr;
  return &*it;
}

}  // namespace

std::span<const Command> table() {
  return kTable;
}

bool invoke_handler(const fw::App& app, fw::Invoke& invoke) {
  const Command* command = find(invoke.request.command);
  if (!command) return false;
  if (command->kind == Kind::Sync) {
    command->body(app, invoke);
    return true;
  }
  // The task may outlive this call, so it holds its own app and takes the request over by move;
  // the caller's invoke must not be used for an answer afterwards.
  app.runtime().spawn(
      [app, body = command->body, call = std::move(invoke)]() mutable { body(app, call); });
  return true;
}

}  // namespace corvane::commands
