/*
 * Decides which page calls may run: JSON documents become capabilities, capabilities are compiled
 * against the manifests into grants, and `check` matches a call against those grants. Compiling
 * resolves permission names and expands sets once, so a call needs just label, origin and path
 * comparisons and lookups by command. The constructor has to index the manifests before it
 * compiles anything, because names are resolved through that index. A mistake in the built-in
 * configuration is fatal, while a document added later is answered with an error. The mutex guards
 * the grant list alone; the manifests, their index and the local origin stay unchanged after
 * construction.
 */
#include "fw/acl.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <set>

#include "fw/fatal.hpp"
#include "fw/origin.hpp"

namespace fw {

namespace {

using nlohmann::json;

constexpr std::string_view kInvalid = "invalid capability document: ";

// Strict reading: a grant document with a repeated member or a byte-order mark
// is refused rather than silently resolved one way.
Result<json> parse_strict(std::string_view text) {
  // Tested before parsing because the JSON parser skips a leading UTF-8 byte-order mark without
  // reporting it.
  if (text.starts_with("\xEF\xBB\xBF")) return err(std::string(kInvalid) + "byte-order mark");
  // One set of member names per object still open, the innermost last. So {"a":{"a":1}} passes, as
  // the names belong to different objects, and {"a":1,"a":2} is refused.
  std::vector<std::set<std::string>> open;
  std::optional<std::string> duplicate;
  // Repeats must be caught while parsing: the finished object holds one value per name and no
  // longer shows them.
  json::parser_callback_t track = [&](int, json::parse_event_t event, json& value) {
    if (event == json::parse_event_t::object_start) {
      open.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      if (!open.empty()) open.pop_back();
    } else if (event == json::parse_event_t::key && !open.empty() && value.is_string()) {
      if (!open.back().insert(value.get<std::string>()).second && !duplicate)
        duplicate = value.get<std::string>();
    }
    // Keeps the value: the callback watches and filters nothing.
    return true;
  };
  json doc = json::parse(text.begin(), text.end(), track, /*allow_exceptions=*/false);
  // Comes before the duplicate test, so text that repeats a member and is also malformed is
  // reported as not valid JSON.
  if (doc.is_discarded()) return err(std::string(kInvalid) + "not valid JSON");
  if (duplicate) return err(std::string(kInvalid) + "duplicate member `" + *duplicate + "`");
  return doc;
}

// All or nothing: one item of another type fails the whole array. An empty array passes and gives
// an empty list.
Result<std::vector<std::string>> strings(const json& value, std::string_view name) {
  std::string wrong =
      std::string(kInvalid) + "`" + std::string(name) + "` must be an array of strings";
  if (!value.is_array()) return err(wrong);
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) return err(wrong);
    out.push_back(item.get<std::string>());
  }
  return out;
}

Status check_label_pattern(const std::string& pattern) {
  // `find` gives the first star, which must be the last character: "a*" has it at 1 with size 2
  // and passes, while "a*b" and "a**" fail. A lone "*" passes and matches any label.
  auto star = pattern.find('*');
  if (pattern.empty() || (star != std::string::npos && star + 1 != pattern.size()))
    return err(std::string(kInvalid) + "label pattern \"" + pattern +
               "\" must be a label, optionally ending in *");
  return ok();
}

// Expects a pattern that `check_label_pattern` accepted. "mod-*" compares the first four
// characters, so it matches "mod-x" and also "mod-" itself.
bool label_matches(const std::string& pattern, std::string_view label) {
  if (pattern.ends_with('*'))
    return label.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1));
  return label == pattern;
}

// The origin is compared for equality and just the path is matched as a glob, so a star in the
// path cannot widen the host.
struct UrlPattern {
  Origin origin;
  std::string path;  // glob
};

Result<UrlPattern> compile_url_pattern(const std::string& pattern) {
  auto parsed = parse_url(pattern);
  // A query or fragment is refused because matching looks at origin and path alone and would
  // silently ignore it.
  if (!parsed || parsed->has_query || parsed->has_fragment)
    return err(std::string(kInvalid) + "remote URL pattern \"" + pattern +
               "\" must be scheme://host[:port]/path");
  return UrlPattern{std::move(parsed->origin), std::move(parsed->path)};
}

// A capability with its permissions looked up: what it allows and denies, and
// the scope values it carries per manifest.
struct Grant {
  Capability capability;
  std::vector<UrlPattern> remote;
  std::set<std::string, std::less<>> deny;
  // The keys are kept because `check` uses them to pick the scopes that belong to an allowed
  // command.
  std::map<std::string, std::set<std::string>, std::less<>> allow;  // command -> manifest keys
  std::map<std::string, std::vector<std::string>> scopes;           // manifest key -> values
};

// Borrowed pointers into `Impl::manifests`. They serve during one compilation or set check; a
// `Grant` copies what it needs.
struct Ref {
  const Manifest* manifest;
  const Permission* permission;
};

}  // namespace

Result<Capability> parse_capability(std::string_view json_text) {
  auto parsed = parse_strict(json_text);
  if (!parsed) return err(parsed.error());
  const json& doc = *parsed;
  if (!doc.is_object()) return err(std::string(kInvalid) + "the document must be an object");

  Capability cap;
  // An empty `permissions` array is valid, so the list alone cannot tell an empty member from a
  // missing one.
  bool has_permissions = false;
  for (const auto& [name, value] : doc.items()) {
    if (name == "identifier") {
      if (!value.is_string() || value.get<std::string>().empty())
        return err(std::string(kInvalid) + "`identifier` must be a non-empty string");
      cap.identifier = value.get<std::string>();
    } else if (name == "description") {
      if (!value.is_string()) return err(std::string(kInvalid) + "`description` must be a string");
    } else if (name == "windows" || name == "webviews") {
      auto labels = strings(value, name);
      if (!labels) return err(labels.error());
      for (const auto& label : *labels)
        if (auto valid = check_label_pattern(label); !valid) return err(valid.error());
      (name == "windows" ? cap.windows : cap.webviews) = std::move(*labels);
    } else if (name == "local") {
      if (!value.is_boolean()) return err(std::string(kInvalid) + "`local` must be true or false");
      cap.local = value.get<bool>();
    } else if (name == "remote") {
      // The `contains` test also protects the read below: `[]` on a constant JSON object requires
      // that the member exists.
      if (!value.is_object() || value.size() != 1 || !value.contains("urls"))
        return err(std::string(kInvalid) + "`remote` must be an object with only `urls`");
      auto urls = strings(value["urls"], "remote.urls");
      if (!urls) return err(urls.error());
      // Compiled here just to report a bad pattern early. The text is what is kept, and `compile`
      // splits it again.
      for (const auto& url : *urls)
        if (auto valid = compile_url_pattern(url); !valid) return err(valid.error());
      cap.remote_urls = std::move(*urls);
    } else if (name == "permissions") {
      auto ids = strings(value, name);
      if (!ids) return err(ids.error());
      cap.permissions = std::move(*ids);
      has_permissions = true;
    } else {
      // A misspelled member such as "webview" fails the document instead of leaving a grant that
      // differs from what was written.
      return err(std::string(kInvalid) + "unknown member `" + name + "`");
    }
  }
  if (cap.identifier.empty()) return err(std::string(kInvalid) + "`identifier` is missing");
  // An empty list counts like a missing one: a document whose sole label member is "webviews": []
  // is refused.
  if (cap.webviews.empty() && cap.windows.empty())
    return err(std::string(kInvalid) + "`webviews` or `windows` must name at least one label");
  if (!has_permissions) return err(std::string(kInvalid) + "`permissions` is missing");
  return cap;
}

struct Acl::Impl {
  std::vector<Manifest> manifests;
  // Points into `manifests`, so that vector must not grow or be reassigned once this index is
  // filled.
  std::map<std::string, const Manifest*, std::less<>> by_key;
  // Empty when the configured origin does not parse; then no page counts as local.
  std::optional<Origin> local;

  mutable std::mutex mutex;
  std::vector<Grant> grants;  // guarded by `mutex`

  // Looks `name` up in the manifest `key`, expanding sets. `path` holds the
  // sets being expanded, to refuse a set that contains itself.
  Status resolve(std::string_view key, std::string_view name, std::vector<std::string>& path,
                 std::vector<Ref>& out) const {
    std::string full = std::string(key) + ":" + std::string(name);
    auto unknown = [&] {
      // Errors show the application's permissions without the internal key, the way a capability
      // names them.
      std::string shown = key == kAppManifestKey ? std::string(name) : full;
      return err("unknown permission \"" + shown + "\"");
    };
    auto m = by_key.find(key);
    if (m == by_key.end()) return unknown();
    const Manifest& manifest = *m->second;
    // Sets are searched first, so a set hides a permission of the same name in its manifest.
    if (auto set = manifest.sets.find(std::string(name)); set != manifest.sets.end()) {
      // `path` holds just the sets that enclose this one. A set reached twice through separate
      // branches is expanded twice, not refused.
      if (std::find(path.begin(), path.end(), full) != path.end())
        return err("permission set \"" + full + "\" contains itself");
      path.push_back(full);
      for (const auto& entry : set->second) {
        // Splits at the last colon because keys may contain colons: "core:event:default" gives the
        // key "core:event" and the name "default".
        auto colon = entry.rfind(':');
        Status done = colon == std::string::npos
                          ? resolve(key, entry, path, out)
                          : resolve(std::string_view(entry).substr(0, colon),
                                    std::string_view(entry).substr(colon + 1), path, out);
        // `path` keeps its entries on failure; the outermost callers then drop it.
        if (!done) return done;
      }
      path.pop_back();
      return ok();
    }
    for (const auto& permission : manifest.permissions) {
      if (permission.identifier == name) {
        out.push_back({&manifest, &permission});
        return ok();
      }
    }
    return unknown();
  }

  // A capability's permission: bare names are the application's own.
  Status resolve_reference(std::string_view id, std::vector<Ref>& out) const {
    std::vector<std::string> path;
    auto colon = id.rfind(':');
    if (colon == std::string_view::npos) return resolve(kAppManifestKey, id, path, out);
    return resolve(id.substr(0, colon), id.substr(colon + 1), path, out);
  }

  // Reads nothing that the mutex guards, so it can run without the lock. For "opener:default" it
  // maps "plugin:opener|open_url" to the key "opener" in `allow` and puts the four URL patterns
  // into `scopes` under "opener".
  Result<Grant> compile(Capability capability) const {
    Grant grant;
    for (const auto& url : capability.remote_urls) {
      auto pattern = compile_url_pattern(url);
      if (!pattern) return err(pattern.error());
      grant.remote.push_back(std::move(*pattern));
    }
    std::vector<Ref> refs;
    for (const auto& id : capability.permissions)
      if (auto done = resolve_reference(id, refs); !done) return err(done.error());
    for (const auto& [manifest, permission] : refs) {
      for (const auto& command : permission->allow) grant.allow[command].insert(manifest->key);
      for (const auto& command : permission->deny) grant.deny.insert(command);
      auto& values = grant.scopes[manifest->key];
      // A permission reached both directly and through a set adds its values once, in order of
      // first appearance.
      for (const auto& value : permission->scope)
        if (std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
    }
    // Moved last, because the loops above still read the capability's URLs and permission names.
    grant.capability = std::move(capability);
    return grant;
  }

  bool applies(const Grant& grant, std::string_view window, std::string_view webview,
               const std::optional<ParsedUrl>& page, bool is_local) const {
    const Capability& cap = grant.capability;
    // One matching list is enough, so a `windows` pattern covers each view that the window hosts.
    // An empty window label means that none was given, and then not even "*" matches.
    bool view =
        std::any_of(cap.webviews.begin(), cap.webviews.end(),
                    [&](const auto& p) { return label_matches(p, webview); }) ||
        (!window.empty() && std::any_of(cap.windows.begin(), cap.windows.end(),
                                        [&](const auto& p) { return label_matches(p, window); }));
    // A page address that does not parse gets nothing, whatever the capability says.
    if (!view || !page) return false;
    // With `local` false the embedded page can still be admitted below, by a remote pattern that
    // names its origin.
    if (cap.local && is_local) return true;
    return std::any_of(grant.remote.begin(), grant.remote.end(), [&](const UrlPattern& p) {
      return p.origin == page->origin && glob_match(p.path, page->path);
    });
  }
};

Acl::Acl(AclConfig config, std::string local_origin) : impl_(std::make_unique<Impl>()) {
  impl_->manifests = std::move(config.manifests);
  // Indexed after the move above, so that the pointers refer to the elements in their final place.
  for (const auto& manifest : impl_->manifests)
    if (!impl_->by_key.emplace(manifest.key, &manifest).second)
      fatal("invalid built-in permission grants: manifest \"" + manifest.key +
            "\" is defined twice");
  // Every set must expand, also those that no built-in grant uses yet.
  for (const auto& manifest : impl_->manifests) {
    for (const auto& [name, entries] : manifest.sets) {
      std::vector<std::string> path;
      std::vector<Ref> refs;
      if (auto done = impl_->resolve(manifest.key, name, path, refs); !done)
        fatal("invalid built-in permission grants: " + done.error());
    }
  }
  impl_->local = parse_origin(local_origin);
  // These capabilities are built in code and have not passed `parse_capability`, so their label
  // patterns are checked here. `compile` checks their URL patterns.
  for (auto& capability : config.capabilities) {
    std::string id = capability.identifier;
    for (const auto* labels : {&capability.webviews, &capability.windows})
      for (const auto& label : *labels)
        if (auto valid = check_label_pattern(label); !valid)
          fatal("invalid built-in permission grant \"" + id + "\": " + valid.error());
    auto grant = impl_->compile(std::move(capability));
    if (!grant) fatal("invalid built-in permission grant \"" + id + "\": " + grant.error());
    for (const auto& existing : impl_->grants)
      if (existing.capability.identifier == id)
        fatal("invalid built-in permission grants: \"" + id + "\" is defined twice");
    impl_->grants.push_back(std::move(*grant));
  }
}

// Defined here, where `Impl` is complete, as the owning pointer needs that to delete it.
Acl::~Acl() = default;

Status Acl::add_capability(std::string_view json_text) {
  auto capability = parse_capability(json_text);
  if (!capability) return err(capability.error());
  std::string id = capability->identifier;
  // Compiled before the lock is taken, so calls being checked do not wait for it.
  auto grant = impl_->compile(std::move(*capability));
  if (!grant) return err("capability \"" + id + "\" rejected: " + grant.error());
  // One lock spans the identifier test and the insertion, so two threads cannot both add the same
  // identifier.
  std::lock_guard lock(impl_->mutex);
  for (const auto& existing : impl_->grants)
    if (existing.capability.identifier == id)
      return err("capability \"" + id + "\" rejected: the identifier is taken");
  impl_->grants.push_back(std::move(*grant));
  return ok();
}

Result<std::vector<std::string>> Acl::check(std::string_view command, std::string_view webview,
                                            std::string_view page_url) const {
  return check(command, {}, webview, page_url);
}

Result<std::vector<std::string>> Acl::check(std::string_view command, std::string_view window,
                                            std::string_view webview,
                                            std::string_view page_url) const {
  auto page = parse_url(page_url);
  bool is_local = page && impl_->local && page->origin == *impl_->local;

  bool allowed = false, denied = false;
  std::vector<std::string> scope;
  {
    // Held until the scopes are copied: `applicable` points into `grants`, and adding a capability
    // may move its elements.
    std::lock_guard lock(impl_->mutex);
    std::set<std::string, std::less<>> granting;  // manifests whose permission allows the command
    std::vector<const Grant*> applicable;
    for (const auto& grant : impl_->grants) {
      if (!impl_->applies(grant, window, webview, page, is_local)) continue;
      applicable.push_back(&grant);
      // A denial in one applicable grant outweighs allowances in the others, whatever their order,
      // so the loop runs to the end.
      if (grant.deny.contains(command)) denied = true;
      if (auto it = grant.allow.find(command); it != grant.allow.end()) {
        allowed = true;
        granting.insert(it->second.begin(), it->second.end());
      }
    }
    // Needs a second pass, since a grant with just a scope may come before the one that allows the
    // command. If one grant holds "opener:allow-default-urls" and a later one
    // "opener:allow-open-url", a call of open_url is answered with the four patterns of the first.
    if (allowed && !denied) {
      for (const Grant* grant : applicable) {
        for (const auto& key : granting) {
          auto values = grant->scopes.find(key);
          if (values == grant->scopes.end()) continue;
          for (const auto& value : values->second)
            if (std::find(scope.begin(), scope.end(), value) == scope.end()) scope.push_back(value);
        }
      }
    }
  }
  // An empty list is still success: the command is allowed and carries no scope values.
  if (allowed && !denied) return scope;

  // The origin, not the address: a module's start address may carry a secret.
  std::string text = std::string(command) + (denied ? " denied on " : " not allowed on ");
  if (!window.empty()) text += "window \"" + std::string(window) + "\", ";
  text += "webview \"" + std::string(webview) + "\", ";
  text += page ? "origin " + to_string(page->origin) : std::string("a page without an origin");
  return err(text);
}

}  // namespace fw
