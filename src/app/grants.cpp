/*
 * Builds the access-control data that says which views may call which commands. The build-time
 * part joins the framework's manifests, a manifest generated from the command table and two
 * capabilities parsed from compiled-in text. The other two capabilities depend on the agent's
 * origin, so they are returned as JSON text for the caller to add later. The unprefixed permission
 * names in that JSON are the ones app_manifest derives from the table, so a command renamed there
 * has to be renamed in the JSON too.
 */
#include "app/grants.hpp"

#include <nlohmann/json.hpp>

#include <array>

#include "app/capabilities.hpp"
#include "app/context.hpp"
#include "fw/acl_builtin.hpp"
#include "fw/fatal.hpp"
#include "fw/origin.hpp"

namespace corvane {

namespace {

// The application's own commands, in the manifest's (alphabetical) order.
constexpr std::array<std::string_view, 26> kCommands = {
    "activate_media_manager",
    "auth_status",
    "deactivate_media_manager",
    "desktop_notify",
    "desktop_ready",
    "desktop_set_unread",
    "engine_status",
    "get_autostart",
    "get_settings",
    "hide_auth",
    "hide_modules",
    "install_update",
    "module_command",
    "module_fullscreen",
    "module_go",
    "module_zoom",
    "open_module",
    "page_zoom",
    "reload_module",
    "request_sign_out",
    "set_autostart",
    "set_settings",
    "sign_in",
    "sign_out",
    "start_engine",
    "update_ready",
};

// Changes a copy, so the table entry keeps its underscores: "module_go" gives "module-go".
std::string hyphens(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

// "scheme://host[:port]/*" for a site whose root address is a build constant.
std::string site_pattern(std::string_view address) {
  auto origin = fw::parse_origin(address);
  if (!origin) fw::fatal("the build's site address is not a URL: " + std::string(address));
  return fw::to_string(*origin) + "/*";
}

// Unwraps the parse result or ends the process with the parser's message, so callers have no
// failure path to handle.
fw::Capability compiled(std::string_view text) {
  auto capability = fw::parse_capability(text);
  if (!capability) fw::fatal("a compiled-in capability is invalid: " + capability.error());
  return std::move(*capability);
}

}  // namespace

fw::Manifest app_manifest() {
  fw::Manifest manifest{std::string(fw::kAppManifestKey), {}, {}};
  for (auto command : kCommands) {
    std::string name = hyphens(command);
    // The permission's name has hyphens but the command it lists keeps its underscores:
    // "set_autostart" is allowed by "allow-set-autostart" and denied by "deny-set-autostart".
    manifest.permissions.push_back({"allow-" + name, {std::string(command)}, {}, {}});
    manifest.permissions.push_back({"deny-" + name, {}, {std::string(command)}, {}});
  }
  return manifest;
}

fw::AclConfig acl_config() {
  fw::AclConfig config;
  config.manifests = fw::framework_manifests();
  config.manifests.push_back(app_manifest());
  config.capabilities.push_back(compiled(generated::kMainCapability));
  config.capabilities.push_back(compiled(generated::kMessagingCapability));
  return config;
}

std::string page_zoom_capability(std::string_view agent_origin) {
  nlohmann::ordered_json doc;
  doc["identifier"] = "page-zoom";
  // These labels must equal what view_label builds for the modules, or the grant misses the view.
  doc["webviews"] = nlohmann::ordered_json::array(
      {"module-messaging", "module-viewer", "module-photos", "module-account"});
  // The agent's origin is used as given, without site_pattern, so it must not end in a slash.
  doc["remote"]["urls"] = nlohmann::ordered_json::array(
      {site_pattern(messaging_url()), site_pattern(viewer_url()), site_pattern(account_base()),
       std::string(agent_origin) + "/*"});
  doc["permissions"] = nlohmann::ordered_json::array({"allow-page-zoom"});
  // The replace handler swaps invalid UTF-8 for U+FFFD; the default handler would throw.
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string media_manager_capability(std::string_view agent_origin) {
  nlohmann::ordered_json doc;
  doc["identifier"] = "media-manager-bridge";
  doc["webviews"] = nlohmann::ordered_json::array({"module-photos"});
  // Only the agent's origin is listed here, while the zoom grant also names the build's sites.
  doc["remote"]["urls"] = nlohmann::ordered_json::array({std::string(agent_origin) + "/*"});
  doc["permissions"] = nlohmann::ordered_json::array(
      {"allow-get-autostart", "allow-set-autostart", "allow-deactivate-media-manager",
       "allow-module-fullscreen", "allow-request-sign-out", "dialog:allow-open"});
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace corvane
