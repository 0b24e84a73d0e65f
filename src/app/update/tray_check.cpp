/*
 * Answers a check that the user asked for, on one thread from the request to the reply. A failure
 * and an up-to-date program each end in a notice; a version found leads to an offer, and accepting
 * it hands over to confirm_install.
 */
#include "app/update/tray_check.hpp"

#include "app/update/check.hpp"
#include "app/update/install.hpp"
#include "os/log.hpp"

namespace corvane::updater {

fw::MessageDialog offer_dialog(std::string_view version, std::string_view current) {
  return {
      .kind = fw::MessageDialog::Kind::Info,
      .title = "Update Corvane",
      .text = "Corvane " + std::string(version) + " is ready (you have " + std::string(current) +
              ").\n\nCorvane closes for a moment and starts again. Otherwise it installs by "
              "itself when Corvane isn't in use.",
      .accept_label = "Update now",
      .decline_label = "Later",
  };
}

void check_updates_now(const fw::App& app) {
  const std::string& current = app.context().version;
  auto outcome = check_for_update(app);
  if (!outcome) {
    // The log gets the updater's own words, the user a fixed text.
    log("update", outcome.error());
    show_update_notice(app, "Couldn't check for updates", "Check the connection and try again.");
  } else if (!*outcome) {
    show_update_notice(app, "Corvane is up to date",
                       "You have the newest version, " + current + ".");
  } else if (ask_user(app, offer_dialog(**outcome, current))) {
    // Accepting the offer does not skip the busy agent's question, so a second dialog may follow.
    confirm_install(app);
  }
  // "Later": the download keeps waiting for the update loop.
}

}  // namespace corvane::updater
