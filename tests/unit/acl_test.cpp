/*
 * Checks which commands a page may call, given the view that shows it and the address it came
 * from. The Grants fixture builds an fw::Acl from the built-in configuration and adds the two
 * documents made at run time for the agent's origin; its tests then question that object through
 * allowed() or check(). The command sets near the top are the expected answers, compared name by
 * name with kUniverse. The remaining tests look at the grant documents themselves: their exact
 * text, the permission names they depend on, and how malformed or cyclic ones are turned away.
 */
#include "fw/acl.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/commands/dispatcher.hpp"
#include "app/context.hpp"
#include "app/grants.hpp"
#include "fw/acl_builtin.hpp"
#include "fw/origin.hpp"

namespace {

using Commands = std::set<std::string>;

// Handed to each Acl as the program's own origin. Pages under it are the local ones that a
// capability's `local` member is about.
const std::string kLocalOrigin = "corvane://localhost";
const std::string kLocalPage = "corvane://localhost/index.html";
// Nothing here starts an agent: the address is only text that goes into the grants and into the
// questions.
const std::string kAgent = "http://127.0.0.1:48765";

// Reduces an address to its origin, without path or query, so that the cases can append paths of
// their own.
std::string origin_of(std::string_view address) {
  // An unparsable build constant leaves this empty, and every site case fails.
  auto origin = fw::parse_origin(address);
  return origin ? fw::to_string(*origin) : std::string();
}

// Taken from the build's own addresses, so the cases follow a build that points elsewhere. The
// three origins have to differ: in the messaging view, the messaging site is expected to get four
// commands but the viewer site only page_zoom.
const std::string kMessaging = origin_of(corvane::messaging_url());
const std::string kViewer = origin_of(corvane::viewer_url());
const std::string kAccount = origin_of(corvane::account_base());

// Every command the grants could name, own and framework ones.
const std::vector<std::string> kUniverse = {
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
    "PAGE_ZOOM",
    "page-zoom",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:menu|popup",
    "plugin:window|is_visible",
    "plugin:window|set_fullscreen",
    "plugin:autostart|enable",
    "plugin:autostart|disable",
    "plugin:autostart|is_enabled",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:dialog|message",
    "plugin:dialog|ask",
    "plugin:notification|notify",
    "plugin:updater|check",
    "plugin:updater|install",
};

// Expected for local pages in the main view. What is absent matters as much as what is listed:
// page_zoom, the desktop_ commands and the dialog, notification and updater plugins must all be
// refused there.
const Commands kMainGrants = {
    "activate_media_manager",
    "auth_status",
    "deactivate_media_manager",
    "engine_status",
    "get_autostart",
    "get_settings",
    "hide_auth",
    "hide_modules",
    "install_update",
    "module_command",
    "module_go",
    "module_zoom",
    "open_module",
    "reload_module",
    "set_autostart",
    "set_settings",
    "sign_in",
    "sign_out",
    "start_engine",
    "update_ready",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:menu|popup",
    "plugin:window|is_visible",
    "plugin:autostart|enable",
    "plugin:autostart|disable",
    "plugin:autostart|is_enabled",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
};
// Belongs to the messaging view, for the messaging site and for local pages. In another module
// view the same site drops to kZoomOnly, and in the main view to nothing.
const Commands kMessagingGrants = {"desktop_notify", "desktop_ready", "desktop_set_unread",
                                   "page_zoom"};
// What is left when a known site sits in a module view that grants it nothing more.
const Commands kZoomOnly = {"page_zoom"};
// Opening a file dialog is granted, while the save, message and ask commands of the same plugin
// stay refused.
const Commands kPhotosGrants = {
    "request_sign_out", "module_fullscreen", "deactivate_media_manager", "get_autostart",
    "set_autostart",    "page_zoom",         "plugin:dialog|open",
};
// Expected wherever the view or the origin fits no grant. The sign-in view gets this even for the
// account site and for local pages.
const Commands kNothing = {};

// Same scheme and port as `site`, another host or port or scheme.
std::string with_host(const std::string& site, const std::string& host) {
  auto o = *fw::parse_origin(site);
  o.host = host;
  return fw::to_string(o) + "/";
}
std::string other_port(const std::string& site) {
  auto o = *fw::parse_origin(site);
  // The cast brings the sum back to 16 bits: 443 gives 1443, and 65000 would wrap round to 464,
  // which is still another port.
  o.port = static_cast<uint16_t>(*o.port + 1000);  // clear of the other sites' ports
  return fw::to_string(o) + "/";
}
std::string other_scheme(const std::string& site) {
  auto o = *fw::parse_origin(site);
  // The port is written out because the new scheme would otherwise bring its own default port, and
  // the case would then differ in two things instead of one.
  return (o.scheme == "https" ? "http://" : "https://") + o.host + ":" + std::to_string(*o.port) +
         "/";
}
std::string with_userinfo(const std::string& site) {
  // The real host, then '@': everything before it is user information.
  return site + "@evil.example/";
}

// The program's grants as setup leaves them, the agent on a test port.
class Grants : public testing::Test {
 protected:
  // gtest makes a new fixture for each test, so capabilities added by one test are gone in the
  // next. EXPECT is used because the ASSERT macros return from the function, which a constructor
  // does not allow. The error() calls are evaluated only when an expectation fails.
  Grants() : acl(corvane::acl_config(), kLocalOrigin) {
    auto zoom = acl.add_capability(corvane::page_zoom_capability(kAgent));
    EXPECT_TRUE(zoom) << zoom.error();
    auto bridge = acl.add_capability(corvane::media_manager_capability(kAgent));
    EXPECT_TRUE(bridge) << bridge.error();
  }
  // Asks without naming a hosting window. Only success counts here: a granted command whose scope
  // list is empty is still allowed.
  bool allowed(std::string_view command, std::string_view view, std::string_view url) const {
    return acl.check(command, view, url).has_value();
  }
  fw::Acl acl;
};

// Goes through the whole command list for each pair of view and address, so a grant too many fails
// just as a missing one does.
TEST_F(Grants, EachViewAndPageGetsExactlyItsCommands) {
  struct Case {
    std::string what;
    std::string view;
    std::string url;
    Commands allowed;
  };
  // Many rows change one detail of a granted row: the label, the host, the port or the scheme. The
  // agent, for example, is granted by its numeric address and port, so the name localhost on the
  // same port gets nothing, and neither does the same address on port 48766.
  const Case cases[] = {
      {"shell page", "main", kLocalPage, kMainGrants},
      {"shell page, another asset", "main", kLocalOrigin + "/assets/app.js", kMainGrants},
      {"messaging site in its view", "module-messaging", kMessaging + "/inbox?x=1",
       kMessagingGrants},
      {"local page in the messaging view", "module-messaging", kLocalPage, kMessagingGrants},
      {"messaging site in the viewer view", "module-viewer", kMessaging + "/", kZoomOnly},
      {"messaging site in the photos view", "module-photos", kMessaging + "/", kZoomOnly},
      {"messaging site in the main view", "main", kMessaging + "/", kNothing},
      {"viewer site in the messaging view", "module-messaging", kViewer + "/v/1", kZoomOnly},
      {"viewer site in its view", "module-viewer", kViewer + "/v/1", kZoomOnly},
      {"account site in module-account", "module-account", kAccount + "/", kZoomOnly},
      {"agent page in the photos view", "module-photos", kAgent + "/library", kPhotosGrants},
      {"local page in the photos view", "module-photos", kLocalPage, kPhotosGrants},
      {"agent page in the messaging view", "module-messaging", kAgent + "/", kZoomOnly},
      {"agent page in the main view", "main", kAgent + "/", kNothing},
      {"agent on another port", "module-photos", "http://127.0.0.1:48766/library", kNothing},
      {"agent by host name", "module-photos", "http://localhost:48765/library", kNothing},
      {"sign-in view, account site", "auth", kAccount + "/login", kNothing},
      {"sign-in view, local page", "auth", kLocalPage, kNothing},
      {"sign-in view, messaging site", "auth", kMessaging + "/", kNothing},
      {"label that extends a granted one", "module-messaging2", kMessaging + "/", kNothing},
      {"label prefix of a granted one", "module-", kMessaging + "/", kNothing},
      {"look-alike host", "module-messaging",
       with_host(kMessaging, fw::parse_origin(kMessaging)->host + ".evil"), kNothing},
      {"user information before another host", "module-messaging", with_userinfo(kMessaging),
       kNothing},
      {"messaging host, another port", "module-messaging", other_port(kMessaging), kNothing},
      {"messaging host, another scheme", "module-messaging", other_scheme(kMessaging), kNothing},
      {"look-alike local origin", "main", "corvane://localhost.evil/index.html", kNothing},
      {"development server when not local", "main", "http://localhost:1420/", kNothing},
      {"about:blank in main", "main", "about:blank", kNothing},
      {"about:srcdoc in main", "main", "about:srcdoc", kNothing},
      {"data: page in main", "main", "data:text/html,<script>1</script>", kNothing},
      {"about:blank in the messaging view", "module-messaging", "about:blank", kNothing},
      {"no address", "main", "", kNothing},
  };
  for (const auto& c : cases) {
    for (const auto& command : kUniverse) {
      // All failures come from the one line below, so the trace has to say which row and which
      // command it was.
      SCOPED_TRACE(c.what + ": " + c.view + " at " + c.url + " calls " + command);
      // "PAGE_ZOOM" and "page-zoom" are in none of the expected sets, so they must be refused even
      // where page_zoom is granted: names match exactly, case and separator included.
      EXPECT_EQ(allowed(command, c.view, c.url), c.allowed.contains(command));
    }
  }
}

// The zoom capability lists its views and its sites separately, and any listed site may zoom in
// any listed view. That makes 4 times 4, or 16, pairs, such as the account site in the viewer
// view.
TEST_F(Grants, PageZoomPairsNoOriginWithAView) {
  for (const auto& view : {"module-messaging", "module-viewer", "module-photos", "module-account"})
    for (const auto& site : {kMessaging, kViewer, kAccount, kAgent}) {
      SCOPED_TRACE(std::string(view) + " at " + site);
      EXPECT_TRUE(allowed("page_zoom", view, site + "/some/page"));
    }
}

// A successful check carries the address patterns that limit the command. A command without a
// scope answers an empty list, which is a yes and must not be taken for a refusal.
TEST_F(Grants, OpenerAnswersItsUrlScope) {
  auto scope = acl.check("plugin:opener|open_url", "main", kLocalPage);
  ASSERT_TRUE(scope) << scope.error();
  // Comparing vectors fixes the order of the patterns as well as their text.
  EXPECT_EQ(*scope, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));

  auto own = acl.check("get_settings", "main", kLocalPage);
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->empty());
  // The same holds for a plugin's command as for one of the program's own: allowed, with nothing
  // to limit it.
  auto enable = acl.check("plugin:autostart|enable", "main", kLocalPage);
  ASSERT_TRUE(enable);
  EXPECT_TRUE(enable->empty());
}

// A refusal has to say enough to find the missing grant, but the address is cut down to its origin
// because a path or query can hold a secret.
TEST_F(Grants, RejectionNamesCommandViewAndOriginButNotTheAddress) {
  auto refused = acl.check("page_zoom", "main", kLocalPage);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("page_zoom"), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().find("\"main\""), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().find(kLocalOrigin), std::string::npos) << refused.error();

  // sign_in is not among the photos grants, so this is refused even for the agent's own page. The
  // query value must not turn up in the message.
  auto secret =
      acl.check("sign_in", "module-photos", kAgent + "/__engine/open?secret=c0ffee&next=/");
  ASSERT_FALSE(secret);
  EXPECT_NE(secret.error().find("sign_in"), std::string::npos) << secret.error();
  EXPECT_EQ(secret.error().find("c0ffee"), std::string::npos) << secret.error();

  // With four arguments the hosting window comes before the view. sign_in is granted to the view
  // "main", but a window of that name does not pass the grant on to another view inside it.
  auto windowed = acl.check("sign_in", "main", "module-photos", kAgent + "/");
  ASSERT_FALSE(windowed);
  EXPECT_NE(windowed.error().find("window \"main\""), std::string::npos) << windowed.error();
}

// Adds denials on top of grants that already allow the commands. A denial wins, but only where
// both its view and its origin match.
TEST_F(Grants, DenyOverridesAllowWhereItApplies) {
  const std::string viewer_pattern = kViewer + "/*";
  // This document has no `local` member, yet it takes effect on the local page below: leaving the
  // member out includes local pages.
  ASSERT_TRUE(acl.add_capability(
      R"({"identifier":"no-settings","webviews":["main"],"permissions":["deny-get-settings"]})"));
  ASSERT_TRUE(acl.add_capability(R"({"identifier":"no-zoom","webviews":["module-*"],)"
                                 R"("local":false,"remote":{"urls":[")" +
                                 viewer_pattern + R"("]},"permissions":["deny-page-zoom"]})"));

  // Only the named command is lost; set_settings remains allowed for the same page and view.
  EXPECT_FALSE(allowed("get_settings", "main", kLocalPage));
  EXPECT_TRUE(allowed("set_settings", "main", kLocalPage));
  // The glob reaches every module view, but only for the viewer site's pages:
  // with `local` false the deny leaves local pages alone.
  EXPECT_FALSE(allowed("page_zoom", "module-viewer", kViewer + "/"));
  // Refused although the zoom grant covers this pair of view and site.
  EXPECT_FALSE(allowed("page_zoom", "module-messaging", kViewer + "/"));
  // Same view as the line above, but the page comes from a site that the denial does not list.
  EXPECT_TRUE(allowed("page_zoom", "module-messaging", kMessaging + "/"));
  EXPECT_TRUE(allowed("page_zoom", "module-viewer", kLocalPage));
}

// `windows` is matched against the window that hosts the view, whatever the view is called. The
// label "any" is therefore an arbitrary name, not a wildcard.
TEST_F(Grants, WindowPatternsNeedTheHostingWindow) {
  ASSERT_TRUE(acl.add_capability(R"({"identifier":"side","windows":["side"],"local":false,)"
                                 R"("remote":{"urls":[")" +
                                 kViewer + R"(/gallery/*"]},"permissions":["allow-hide-auth"]})"));
  EXPECT_TRUE(acl.check("hide_auth", "side", "any", kViewer + "/gallery/1"));
  // The path of the pattern counts too: the right origin outside /gallery/ is not enough.
  EXPECT_FALSE(acl.check("hide_auth", "side", "any", kViewer + "/other"));
  EXPECT_FALSE(acl.check("hide_auth", "other", "any", kViewer + "/gallery/1"));
  // No window is given here, so nothing matches "side" and the grant cannot apply.
  EXPECT_FALSE(acl.check("hide_auth", "any", kViewer + "/gallery/1"));
  // `local` false: the embedded page in that window gets nothing.
  EXPECT_FALSE(acl.check("hide_auth", "side", "any", kLocalPage));
}

// Compares text instead of parsed JSON, so a changed order of members or list entries fails too.
// Neither document has a `local` member, which is why local pages in the listed views share these
// grants, as the table test expects.
TEST(GrantDocuments, RunTimeDocumentsKeepTheirMemberOrder) {
  EXPECT_EQ(corvane::page_zoom_capability(kAgent),
            R"({"identifier":"page-zoom","webviews":["module-messaging","module-viewer",)"
            R"("module-photos","module-account"],"remote":{"urls":[")" +
                kMessaging + R"(/*",")" + kViewer + R"(/*",")" + kAccount + R"(/*",")" + kAgent +
                R"(/*"]},"permissions":["allow-page-zoom"]})");
  // Six permissions stand against the seven commands in kPhotosGrants, because page_zoom reaches
  // the photos view through the other document.
  EXPECT_EQ(corvane::media_manager_capability(kAgent),
            R"({"identifier":"media-manager-bridge","webviews":["module-photos"],)"
            R"("remote":{"urls":[")" +
                kAgent +
                R"(/*"]},"permissions":["allow-get-autostart","allow-set-autostart",)"
                R"("allow-deactivate-media-manager","allow-module-fullscreen",)"
                R"("allow-request-sign-out","dialog:allow-open"]})");
}

// Ties the dispatcher's table to the manifest: a command added there without both permissions
// could be neither granted nor denied by name. The reverse is not checked, so a permission without
// a command passes.
TEST(GrantDocuments, EveryDispatchedCommandHasItsPermissions) {
  auto manifest = corvane::app_manifest();
  auto has = [&](const std::string& id) {
    for (const auto& p : manifest.permissions)
      if (p.identifier == id) return true;
    return false;
  };
  for (const auto& command : corvane::commands::table()) {
    std::string name(command.name);
    // Permission names use hyphens where command names have underscores: page_zoom needs
    // allow-page-zoom and deny-page-zoom.
    for (char& c : name)
      if (c == '_') c = '-';
    EXPECT_TRUE(has("allow-" + name)) << command.name;
    EXPECT_TRUE(has("deny-" + name)) << command.name;
  }
}

// Tries all the documents on one Acl, so a rejected one that left part of its grant behind would
// show up in the check after the loop.
TEST(GrantDocuments, MalformedDocumentsAreRejectedAndChangeNothing) {
  // The built-in configuration does not let the main view use page_zoom, so a yes to that question
  // can only come from a document added here.
  fw::Acl acl(corvane::acl_config(), kLocalOrigin);
  // Each would grant page_zoom to the shell page but for one defect.
  const char* documents[] = {
      "",
      "not json",
      R"({"identifier":"t","webviews":["main"],"permissions":["allow-page-zoom"]} {})",
      R"([{"identifier":"t","webviews":["main"],"permissions":["allow-page-zoom"]}])",
      "\xEF\xBB\xBF"
      R"({"identifier":"t","webviews":["main"],"permissions":["allow-page-zoom"]})",
      R"({"webviews":["main"],"permissions":["allow-page-zoom"]})",
      R"({"identifier":7,"webviews":["main"],"permissions":["allow-page-zoom"]})",
      R"({"identifier":"","webviews":["main"],"permissions":["allow-page-zoom"]})",
      R"({"identifier":"main","webviews":["main"],"permissions":["allow-page-zoom"]})",
      R"({"identifier":"t","webviews":"main","permissions":["allow-page-zoom"]})",
      R"({"identifier":"t","webviews":["main",1],"permissions":["allow-page-zoom"]})",
      R"({"identifier":"t","webviews":[],"permissions":["allow-page-zoom"]})",
      R"({"identifier":"t","webviews":["m*n"],"permissions":["allow-page-zoom"]})",
      R"({"identifier":"t","webviews":[""],"permissions":["allow-page-zoom"]})",
      R"({"identifier":"t","windows":"main","webviews":["main"],"permissions":["allow-page-zoom"]})",
      R"({"identifier":"t","webviews":["main"]})",
      R"({"identifier":"t","webviews":["main"],"permissions":"allow-page-zoom"})",
      R"({"identifier":"t","webviews":["main"],"permissions":["allow-page-zoom",3]})",
      R"({"identifier":"t","webviews":["main"],"permissions":["allow-page-zoom","allow-page-zom"]})",
      R"({"identifier":"t","webviews":["main"],"permissions":["allow-page-zoom","page_zoom"]})",
      R"({"identifier":"t","webviews":["main"],"permissions":["allow-page-zoom","nosuch:default"]})",
      R"({"identifier":"t","webviews":["main"],"permissions":["allow-page-zoom","dialog:allow-x"]})",
      R"({"identifier":"t","webviews":["main"],"permissions":["allow-page-zoom","core:event"]})",
      R"({"identifier":"t","webviews":["main"],"local":"yes","permissions":["allow-page-zoom"]})",
      R"({"identifier":"t","webviews":["main"],"local":1,"permissions":["allow-page-zoom"]})",
      R"({"identifier":"t","webviews":["main"],"remote":[],"permissions":["allow-page-zoom"]})",
      R"({"identifier":"t","webviews":["main"],"remote":{"urls":"https://a.example/*"},)"
      R"("permissions":["allow-page-zoom"]})",
      R"({"identifier":"t","webviews":["main"],"remote":{"urls":["https://a.example/*"],"x":1},)"
      R"("permissions":["allow-page-zoom"]})",
      R"({"identifier":"t","webviews":["main"],"remote":{"urls":["not a url"]},)"
      R"("permissions":["allow-page-zoom"]})",
      R"({"identifier":"t","webviews":["main"],"remote":{"urls":["about:blank"]},)"
      R"("permissions":["allow-page-zoom"]})",
      R"({"identifier":"t","webviews":["main"],"remote":{"urls":["https://*.example/*"]},)"
      R"("permissions":["allow-page-zoom"]})",
      R"({"identifier":"t","webviews":["main"],"remote":{"urls":["https://a.example/*?q=1"]},)"
      R"("permissions":["allow-page-zoom"]})",
      R"({"identifier":"t","webviews":["main"],"remtoe":{},"permissions":["allow-page-zoom"]})",
      R"({"identifier":"t","description":5,"webviews":["main"],"permissions":["allow-page-zoom"]})",
      R"({"identifier":"t","webviews":["main"],"webviews":["other"],"permissions":["allow-page-zoom"]})",
  };
  // Several of these defects are ones a lenient reader would let pass, such as the misspelt member
  // "remtoe", the repeated "webviews" or text after the closing brace. One bad permission next to
  // a good one also has to reject the whole document, not just its own entry.
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    auto added = acl.add_capability(document);
    // Stops at the first document that is accepted, since its grant would spoil the check after
    // the loop.
    ASSERT_FALSE(added);
    EXPECT_FALSE(added.error().empty());
  }
  EXPECT_FALSE(acl.check("page_zoom", "main", kLocalPage));

  // The same document without a defect is taken: the rejections were for the defects.
  ASSERT_TRUE(acl.add_capability(
      R"({"identifier":"t","webviews":["main"],"permissions":["allow-page-zoom"]})"));
  EXPECT_TRUE(acl.check("page_zoom", "main", kLocalPage));
}

// Mistakes in the built-in configuration end the process, whereas add_capability() returns an
// error for a bad document. The constructor therefore has to run in a child process.
TEST(GrantDocumentsDeathTest, BrokenBuiltInGrantsAreFatal) {
  // This style runs the test program again for the child instead of only forking, which matters
  // when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto unknown = corvane::acl_config();
  unknown.capabilities.push_back({"x", {}, {"main"}, true, {}, {"allow-nothing"}});
  // Both must hold: the exit code is 101, and the error output matches the text, which gtest reads
  // as a regular expression.
  EXPECT_EXIT({ fw::Acl acl(unknown, kLocalOrigin); }, testing::ExitedWithCode(101),
              "unknown permission \"allow-nothing\"");

  auto cycle = corvane::acl_config();
  // Permission "a" includes "b", and "b" leads back to "a" through its full name "loop:a". No
  // capability asks for either of them, so the manifest alone has to be enough to trigger the
  // failure.
  cycle.manifests.push_back({"loop", {}, {{"a", {"b"}}, {"b", {"loop:a"}}}});
  EXPECT_EXIT({ fw::Acl acl(cycle, kLocalOrigin); }, testing::ExitedWithCode(101),
              "contains itself");
}

}  // namespace
