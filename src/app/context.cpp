/*
 * Gathers the values compiled into the program, checks the addresses among them and assembles the
 * context the framework starts from. The check comes first and ends the program on a bad address,
 * so no context is built around one.
 */
#include "app/context.hpp"

#include <string>

#include "app/grants.hpp"
#include "app/icon.hpp"
#include "assets/embedded.hpp"
#include "fw/fatal.hpp"
#include "fw/origin.hpp"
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

Addresses built_in_addresses() {
  return {account_base(), messaging_url(), viewer_url(), update_endpoint(), CORVANE_DEV_URL};
}

namespace {

enum class Ending { NoSlash, Slash, Any };

fw::Status check_address(std::string_view what, std::string_view text, Ending ending,
                         bool query_allowed) {
  auto url = fw::parse_url(text);
  // A text that does not parse leaves url empty, and the && keeps the later terms from reading it.
  // A fragment is refused for each address, a query only where query_allowed is false.
  bool valid = url && (url->origin.scheme == "http" || url->origin.scheme == "https") &&
               !url->has_fragment && (query_allowed || !url->has_query);
  // Looks at the raw text. An address with a required ending may not carry a query or fragment, so
  // its last character is the end of the address itself.
  if (valid && ending == Ending::Slash) valid = text.ends_with('/');
  if (valid && ending == Ending::NoSlash) valid = !text.ends_with('/');
  if (valid) return fw::ok();
  return fw::err("the built-in " + std::string(what) + " is malformed: \"" + std::string(text) +
                 "\"");
}

}  // namespace

fw::Status check_addresses(const Addresses& a) {
  const struct {
    std::string_view what, text;
    Ending ending;
    bool query_allowed;
  } checks[] = {
      {"account server address", a.account_base, Ending::NoSlash, false},
      {"messaging site address", a.messaging, Ending::Slash, false},
      {"viewer site address", a.viewer, Ending::Slash, false},
      {"update address", a.update_endpoint, Ending::Any, true},
  };
  // Goes in table order and stops at the first bad address, so one error is reported even when
  // several are wrong.
  for (const auto& c : checks)
    if (auto checked = check_address(c.what, c.text, c.ending, c.query_allowed); !checked)
      return checked;
  // An empty development address is a valid setting and skips the check; build_context then leaves
  // dev_url unset.
  if (!a.dev_url.empty()) return check_address("development address", a.dev_url, Ending::Any, true);
  return fw::ok();
}

fw::Context build_context() {
  // Every later use trusts these; a bad one would start a program that
  // refuses every call of its own page.
  if (auto checked = check_addresses(built_in_addresses()); !checked) fw::fatal(checked.error());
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
  // The window starts hidden and stays off the screen until something shows it.
  main.visible = false;
  ctx.windows.push_back(main);

  if (std::string_view dev = CORVANE_DEV_URL; !dev.empty()) ctx.dev_url = std::string(dev);

  ctx.package = {"Corvane", "Corvane", std::string(VERSION),
                 "Corvane desktop app: one sign-in, one window for Corvane's apps",
                 "corvane-desktop"};

  nlohmann::ordered_json updater;
  // Braces around one string make a JSON array with one element, while the nested pair given for
  // "windows" below becomes an object with the key installMode.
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
