#include <cstdlib>

#include "app/run.hpp"
#include "fw/gtk/backend.hpp"
#include "fw/restart.hpp"
#include "os/http.hpp"

namespace corvane {

void run() {
  // Before the first thread: libcurl's global set-up is not thread-safe.
  os::http_global_init();
  fw::App app = build_app(fw::gtk::make_backend(), fw::process_args());
  int code = fw::run(app, &on_run_event);
  // After an update the installed program takes over this process.
  if (code == fw::kRestartExitCode) fw::run_restart(app);
  std::exit(code);
}

}  // namespace corvane
