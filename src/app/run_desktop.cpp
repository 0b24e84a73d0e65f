#include <cstdlib>

#include "app/run.hpp"
#include "fw/gtk/backend.hpp"

namespace corvane {

void run() {
  fw::App app = build_app(fw::gtk::make_backend(), fw::process_args());
  int code = fw::run(app, &on_run_event);
  std::exit(code);
}

}  // namespace corvane
