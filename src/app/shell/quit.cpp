#include "app/shell/quit.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "app/engine/quit.hpp"
#include "fw/fatal.hpp"

namespace corvane::shell {

void start_plain_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    fw::fatal(std::string("failed to spawn thread: ") + e.what());
  }
}

void request_quit(const fw::App& app) {
  start_plain_thread([app] { engine::confirm_quit(app); });
}

void exit_program(const fw::App& app) {
  if (app.exit(0)) return;
  if (app.core().exit_started()) return;
  // The loop never ran or is gone without an exit of its own: nothing else
  // will end the process.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace corvane::shell
