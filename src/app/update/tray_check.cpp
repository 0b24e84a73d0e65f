#include "app/update/tray_check.hpp"

#include "app/update/check.hpp"
#include "os/log.hpp"

namespace corvane::updater {

void check_updates_now(const fw::App& app) {
  auto outcome = check_for_update(app);
  if (!outcome) log("update", outcome.error());
}

}  // namespace corvane::updater
