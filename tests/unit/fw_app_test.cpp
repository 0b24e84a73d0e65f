// The framework's core on the headless backend, without the application: what
// it does with page calls and events on its own.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "fw/acl_builtin.hpp"
#include "fw/app.hpp"
#include "fw/headless/backend.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// One window "main" showing the local page, granted the core defaults and the
// own command "count".
class Core : public testing::Test {
 protected:
  void SetUp() override {
    fw::Context context;
    context.identifier = "com.corvane.fw-test";
    context.windows.push_back({"main", "index.html", "test"});
    context.acl.manifests = fw::framework_manifests();
    context.acl.manifests.push_back(
        {std::string(fw::kAppManifestKey), {{"allow-count", {"count"}, {}, {}}}, {}});
    context.acl.capabilities.push_back(
        {"main", {}, {"main"}, true, {}, {"core:default", "allow-count"}});

    auto backend = std::make_unique<fw::headless::Backend>();
    backend_ = backend.get();
    fw::Builder builder;
    // Reads its argument with json's throwing accessor, as a careless
    // command would.
    builder.invoke_handler([](const fw::App&, fw::Invoke& invoke) {
      if (invoke.request.command != "count") return false;
      invoke.resolver.resolve(invoke.request.args.at("n").get<int>() + 1);
      return true;
    });
    auto built = builder.build(std::move(context), std::move(backend), {"test"});
    ASSERT_TRUE(built) << built.error();
    app_ = std::make_unique<fw::App>(*built);
    loop_ = std::thread([this] { fw::run(*app_, nullptr); });
    backend_->wait_ready();
  }

  void TearDown() override {
    if (!app_) return;
    (void)app_->exit(0);
    loop_.join();
  }

  fw::Result<json> call(const std::string& command, json args) {
    auto answer = backend_->invoke_text("main", command, std::move(args));
    if (answer.wait_for(10s) != std::future_status::ready) return fw::err("no answer");
    auto text = answer.get();
    if (!text) return fw::err(text.error());
    return json::parse(*text);
  }

  fw::headless::Backend* backend_ = nullptr;
  std::unique_ptr<fw::App> app_;
  std::thread loop_;
};

TEST_F(Core, ArgumentsThatMakeAHandlerThrowRejectTheCallAndTheLoopGoesOn) {
  for (json args : {json{{"n", "seven"}}, json::object()}) {
    auto refused = call("count", args);
    ASSERT_FALSE(refused) << args;
    EXPECT_NE(refused.error().find("count"), std::string::npos) << refused.error();
  }
  for (const char* args :
       {R"({"items": [{"id": "a", "label": "A", "kind": 7}]})", R"({"items": [], "x": "left"})"}) {
    EXPECT_FALSE(call("plugin:menu|popup", json::parse(args))) << args;
  }
  EXPECT_EQ(call("count", {{"n", 6}}), json(7));
}

TEST_F(Core, AnEventIsNotDeliveredToADocumentThatCommittedAfterItWasEmitted) {
  backend_->listen("main", "ping");
  // The loop is busy while the event is emitted from this thread; before it
  // gets to the event, a new document commits in the view.
  std::promise<void> emitted;
  backend_->post([this, done = emitted.get_future().share()] {
    done.wait();
    app_->core().document_committed("main");
  });
  ASSERT_TRUE(app_->emit_to("main", "ping", 1));
  emitted.set_value();
  backend_->sync();
  auto view = backend_->view("main");
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->events.empty());

  // The new document hears it once it listens.
  backend_->listen("main", "ping");
  ASSERT_TRUE(app_->emit_to("main", "ping", 2));
  backend_->sync();
  view = backend_->view("main");
  ASSERT_EQ(view->events.size(), 1u);
  EXPECT_EQ(view->events[0].second, json(2));
}

}  // namespace
