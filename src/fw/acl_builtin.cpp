/*
 * Builds the framework's permission manifests as plain data. A helper turns command names into
 * allow and deny permissions and a `default` set; the function below calls it for each area and
 * plug-in, then bundles the core areas under one more manifest. Sets refer to permissions by name,
 * and an `Acl` looks these up when it is constructed, so the order of the manifests does not
 * matter.
 */
#include "fw/acl_builtin.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace fw {

namespace {

// Applied to permission names alone: "get_all_webviews" is granted by "allow-get-all-webviews",
// while the command stays "plugin:webview|get_all_webviews".
std::string hyphens(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

// A manifest whose commands are reached as "plugin:<plugin>|<cmd>", with an
// allow and a deny permission for each and a default set of the allows named
// in `defaults`.
Manifest commands(std::string key, std::string_view plugin,
                  std::initializer_list<std::string_view> all,
                  std::initializer_list<std::string_view> defaults) {
  Manifest m{std::move(key), {}, {}};
  for (auto cmd : all) {
    std::string full = "plugin:" + std::string(plugin) + "|" + std::string(cmd);
    m.permissions.push_back({"allow-" + hyphens(cmd), {full}, {}, {}});
    m.permissions.push_back({"deny-" + hyphens(cmd), {}, {full}, {}});
  }
  // Creates the set even when `defaults` is empty. "core:image:default" has to exist because the
  // core set names it, and an unknown name is fatal in the `Acl` constructor.
  auto& set = m.sets["default"];
  // Each name here must also be in `all`, or the set would point to a permission that does not
  // exist.
  for (auto cmd : defaults) set.push_back("allow-" + hyphens(cmd));
  return m;
}

}  // namespace

std::vector<Manifest> framework_manifests() {
  std::vector<Manifest> out;
  // Read-only queries are granted with the defaults; nothing that changes a
  // window, view or the tray is.
  out.push_back(commands("core:app", "app", {"version", "name", "identifier"},
                         {"version", "name", "identifier"}));
  out.push_back(commands("core:event", "event", {"listen", "unlisten"}, {"listen", "unlisten"}));
  out.push_back(commands("core:image", "image", {}, {}));
  // Menus are built from the items that the popup call carries.
  out.push_back(commands("core:menu", "menu", {"popup"}, {"popup"}));
  out.push_back(commands("core:path", "path", {"resolve_directory"}, {"resolve_directory"}));
  out.push_back(commands("core:resources", "resources", {}, {}));
  out.push_back(commands("core:tray", "tray", {}, {}));
  out.push_back(commands("core:webview", "webview", {"get_all_webviews"}, {"get_all_webviews"}));
  out.push_back(commands("core:window", "window", {"scale_factor", "inner_size", "is_visible"},
                         {"scale_factor", "inner_size", "is_visible"}));

  // "core:default" thus expands in two steps, for example through "core:event:default" to
  // `allow-listen` and `allow-unlisten`.
  Manifest core{"core", {}, {}};
  for (auto area :
       {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"})
    core.sets["default"].push_back("core:" + std::string(area) + ":default");
  out.push_back(std::move(core));

  out.push_back(commands("autostart", "autostart", {"enable", "disable", "is_enabled"},
                         {"enable", "disable", "is_enabled"}));

  Manifest opener = commands("opener", "opener", {"open_url", "reveal_item_in_dir"},
                             {"open_url", "reveal_item_in_dir"});
  // Allows no command by itself. Its patterns reach the opener's commands because scopes are
  // joined by manifest key.
  opener.permissions.push_back(
      {"allow-default-urls", {}, {}, {"mailto:*", "tel:*", "http://*", "https://*"}});
  opener.sets["default"].push_back("allow-default-urls");
  out.push_back(std::move(opener));

  out.push_back(commands("dialog", "dialog", {"open", "save", "message", "ask", "confirm"},
                         {"open", "save", "message", "ask", "confirm"}));
  out.push_back(commands("notification", "notification",
                         {"notify", "is_permission_granted", "request_permission"},
                         {"notify", "is_permission_granted", "request_permission"}));
  out.push_back(commands("updater", "updater",
                         {"check", "download", "install", "download_and_install"},
                         {"check", "download", "install", "download_and_install"}));
  return out;
}

}  // namespace fw
