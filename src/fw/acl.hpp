#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fw/result.hpp"

namespace fw {

// The manifest of the application's own commands; a capability names its
// permissions without a prefix ("allow-get-settings").
inline constexpr std::string_view kAppManifestKey = "__app-acl__";

// One permission of a manifest: the commands it allows or denies and the
// values of its scope (URL patterns, for example). Commands are written as
// `Acl::check` receives them: own commands by bare name, the others as
// "plugin:<name>|<cmd>". A permission with only a scope lends its values to
// the commands that its manifest's other granted permissions allow.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::vector<std::string> scope;
};

// The permissions of one source (the application, the framework's core, a
// plug-in) under its key, with its named sets ("default" among them). A set
// entry without a colon names a permission or set of the same manifest;
// "key:name" one of another manifest (the key itself may hold colons:
// "core:event:default").
struct Manifest {
  std::string key;
  std::vector<Permission> permissions;
  std::map<std::string, std::vector<std::string>> sets;
};

// Which views, showing which pages, get which permissions. A label pattern is
// an exact label or a prefix followed by `*`. A remote pattern is an absolute
// URL whose scheme, host and port must equal the page's and whose path is a
// glob ("https://host/*").
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // label patterns of hosting windows
  std::vector<std::string> webviews;     // label patterns
  bool local = true;                     // admits the local (embedded) page
  std::vector<std::string> remote_urls;  // URL patterns of remote pages
  std::vector<std::string> permissions;  // "allow-x", "core:default", "dialog:allow-open"
};

struct AclConfig {
  std::vector<Manifest> manifests;
  std::vector<Capability> capabilities;
};

// A capability document: a JSON object with `identifier`, `webviews` and/or
// `windows`, optional `local` (default true), optional `remote` with `urls`,
// `permissions`, optional `description`. Unknown or duplicate members, wrong
// types and malformed patterns are errors. Does not look permissions up.
Result<Capability> parse_capability(std::string_view json_text);

// The permission grants in force. `check` is called for every page call on
// the loop thread; `add_capability` may be called at any time from any
// thread (one internal mutex, held only while the grant list is read or
// extended). Manifests are fixed at construction.
class Acl {
 public:
  // `local_origin`: the origin of the embedded page ("corvane://localhost",
  // or the development server's). A configuration that names an unknown
  // permission or a broken set is an impossible state: fatal.
  Acl(AclConfig config, std::string local_origin);
  ~Acl();

  // A capability document as JSON text; rejected with an error when
  // malformed, naming an unknown permission, or reusing an identifier. A
  // rejected document changes nothing.
  Status add_capability(std::string_view json_text);

  // Whether the view `webview` whose document is at `page_url` may call
  // `command` (own commands by bare name, others as "plugin:<name>|<cmd>").
  // Answers the scope values of the granting permissions, or the rejection
  // text, which names the command. `page_url` must be the committed address
  // that the backend saw, not the page's claim; opaque documents are granted
  // nothing. This form matches no `windows` pattern.
  Result<std::vector<std::string>> check(std::string_view command, std::string_view webview,
                                         std::string_view page_url) const;
  // The same, also matching the label of the window that hosts the view.
  Result<std::vector<std::string>> check(std::string_view command, std::string_view window,
                                         std::string_view webview, std::string_view page_url) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fw
