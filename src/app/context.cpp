#include "app/context.hpp"

#include <string>

#include "app/grants.hpp"
#include "app/icon.hpp"
#include "assets/embedded.hpp"
#include "fw/page_script.hpp"

namespace corvane {

std::string_view account_base() {
  return CORVANE_ACCOUNT_BASE;
}
std::string_view messaging_url() {
  return CORVANE_MESSAGING_URL;
}
std::string_view viewer_url() {
  return CORVANE_VIEWER_URL;
}
std::string_view update_endpoint() {
  return CORVANE_UPDATE_ENDPOINT;
}
std::string_view update_pubkey() {
  return CORVANE_UPDATE_PUBKEY;
}

fw::Context build_context() {
  fw::Context ctx;
  ctx.product_name = PRODUCT_NAME;
  ctx.version = VERSION;
  ctx.identifier = IDENTIFIER;

  fw::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = PRODUCT_NAME;
  main.width = 1280;
  main.height = 820;
  main.min_width = 900;
  main.min_height = 600;
  main.visible = false;
  ctx.windows.push_back(main);

  if (std::string_view dev = CORVANE_DEV_URL; !dev.empty()) ctx.dev_url = std::string(dev);

  ctx.package = {"Corvane", "Corvane", std::string(VERSION),
                 "Corvane desktop app: one sign-in, one window for Corvane's apps",
                 "corvane-desktop"};

  nlohmann::ordered_json updater;
  updater["endpoints"] = {std::string(update_endpoint())};
  updater["pubkey"] = std::string(update_pubkey());
  updater["windows"] = {{"installMode", "quiet"}};
  ctx.plugins["updater"] = updater;

  ctx.default_window_icon = default_window_icon();
  ctx.acl = acl_config();
  ctx.assets = embedded_assets();
  ctx.script_digest = embedded_script_digest();
  ctx.page_scripts.emplace_back(fw::ipc_script());
  return ctx;
}

}  // namespace corvane
