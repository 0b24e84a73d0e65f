/*
 * Carries out two page commands by handing a URL or a file to the desktop through GIO, and settles
 * the page's resolver when the desktop answers. Opener::handle checks the arguments and starts an
 * asynchronous call; the resolver travels in a heap-allocated Pending, which is released into the
 * call's user data and taken back into a unique_ptr by the callback. A failed reveal goes on to
 * launch the containing folder, so one Pending may pass through two callbacks before its resolver
 * is used.
 */
#include "fw/plugins/opener.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <memory>

#include "fw/invoke.hpp"
#include "fw/origin.hpp"

namespace fw::plugins {

namespace {

// One deleter for three kinds of GLib ownership: errors and bus connections match their own
// overloads, while other pointers, such as the string from g_filename_to_uri, fall to g_free.
struct Freer {
  void operator()(void* p) const { g_free(p); }
  void operator()(GError* e) const { g_error_free(e); }
  void operator()(GDBusConnection* c) const { g_object_unref(c); }
};

// Holds the resolver across the asynchronous desktop calls.
struct Pending {
  Resolver resolver;
  std::string fallback_uri;  // the folder to open if the file manager fails
};

void launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* raw = nullptr;
  bool done = g_app_info_launch_default_for_uri_finish(result, &raw);
  std::unique_ptr<GError, Freer> error(raw);
  if (done)
    pending->resolver.resolve(nullptr);
  else
    pending->resolver.reject(std::string("the desktop could not open it: ") +
                             (error ? error->message : "unknown error"));
}

void launch(const std::string& uri, std::unique_ptr<Pending> pending) {
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, &launched,
                                          pending.release());
}

void shown(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
  std::unique_ptr<GError, Freer> error(raw);
  if (reply) {
    g_variant_unref(reply);
    pending->resolver.resolve(nullptr);
    return;
  }
  // No file manager answers on the bus: open the folder instead.
  std::string folder = pending->fallback_uri;
  // The folder was copied out first because the order in which arguments are evaluated is not
  // fixed: reading fallback_uri here could go through an already emptied pointer.
  launch(folder, std::move(pending));
}

// Rejects the command itself when the argument is absent or not a string, so a caller that gets
// nullopt returns true without answering again.
std::optional<std::string> text_arg(Invoke& invoke, const char* name, const char* command) {
  auto it = invoke.request.args.find(name);
  if (it == invoke.request.args.end() || !it->is_string()) {
    invoke.resolver.reject(std::string("invalid args `") + name + "` for command `" + command +
                           "`: expected a string");
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::string file_uri(const std::filesystem::path& path) {
  std::unique_ptr<char, Freer> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? uri.get() : std::string();
}

}  // namespace

bool opener_allows(const std::vector<std::string>& scope, std::string_view url) {
  // The unsigned type matters: as a signed char, a UTF-8 byte such as 0xC3 would be negative and
  // be refused like a blank.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  if (url.empty()) return false;
  for (const auto& pattern : scope)
    if (glob_match(pattern, url)) return true;
  return false;
}

bool Opener::handle(const App&, std::string_view command, Invoke& invoke) {
  if (command == "open_url") {
    auto url = text_arg(invoke, "url", "open_url");
    if (!url) return true;
    if (!opener_allows(invoke.scope, *url)) {
      invoke.resolver.reject(
          "this address may not be opened: it matches none of the allowed "
          "patterns (mailto:, tel:, http:, https:)");
      return true;
    }
    launch(*url, std::make_unique<Pending>(Pending{invoke.resolver, {}}));
    return true;
  }
  if (command == "reveal_item_in_dir") {
    auto text = text_arg(invoke, "path", "reveal_item_in_dir");
    if (!text) return true;
    std::filesystem::path path(*text);
    std::error_code ec;
    if (!path.is_absolute() || !std::filesystem::exists(path, ec)) {
      invoke.resolver.reject("there is no such file or folder: " + *text);
      return true;
    }
    // Normalizing works on the text alone: "/home/a/../b/x.txt" becomes "/home/b/x.txt", so the
    // fallback folder is "/home/b".
    auto pending = std::make_unique<Pending>(
        Pending{invoke.resolver, file_uri(path.lexically_normal().parent_path())});
    GError* raw = nullptr;
    std::unique_ptr<GDBusConnection, Freer> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    std::unique_ptr<GError, Freer> error(raw);
    if (!bus) {
      std::string folder = pending->fallback_uri;
      launch(folder, std::move(pending));
      return true;
    }
    std::string uri = file_uri(path);
    // The ^as format reads up to the null entry and copies the strings, so uri and items may go
    // out of scope while the call is still running.
    const gchar* items[] = {uri.c_str(), nullptr};
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1",
                           "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                           "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &shown, pending.release());
    return true;
  }
  return false;
}

std::shared_ptr<Plugin> make_opener() {
  return std::make_shared<Opener>();
}

}  // namespace fw::plugins
