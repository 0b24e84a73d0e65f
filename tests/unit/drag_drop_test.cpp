/*
 * Pins the exact JavaScript that drag_drop_script makes from a drag event and the exact wording of
 * the dialog shown before quitting. The scripts are compared as whole strings, so key order,
 * spacing and number format in the JSON count too.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/engine/drag_drop.hpp"
#include "app/engine/quit.hpp"

namespace corvane {
namespace {

using Kind = fw::DragDropEvent::Kind;

TEST(DragDropScript, RaisesTheDomEventsWithTheirCompactDetails) {
  struct Case {
    fw::DragDropEvent event;
    std::optional<std::string> script;
  };
  // Enter passes on the number of paths, not the paths, and Over yields no script. A byte that
  // isn't UTF-8 becomes U+FFFD, and NaN and infinity become null, as JSON has no form for them.
  const Case cases[] = {
      {{Kind::Enter, {"/a.jpg", "/b.jpg"}, {1, 2}},
       R"(window.dispatchEvent(new CustomEvent("corvane-drag", { detail: {"count":2,"over":true} }));)"},
      {{Kind::Over, {}, {5, 5}}, std::nullopt},
      {{Kind::Leave, {}, {}},
       R"(window.dispatchEvent(new CustomEvent("corvane-drag", { detail: {"over":false} }));)"},
      // Positions are already logical: taken as they come, not divided again.
      {{Kind::Drop, {"/home/u/a b.jpg", "/\"q\".png"}, {200, 100.5}},
       R"(window.dispatchEvent(new CustomEvent("corvane-drop", { detail: {"paths":["/home/u/a b.jpg","/\"q\".png"],"position":{"x":200.0,"y":100.5}} }));)"},
      {{Kind::Drop, {"/caf\xFF.jpg"}, {NAN, INFINITY}},
       "window.dispatchEvent(new CustomEvent(\"corvane-drop\", { detail: "
       "{\"paths\":[\"/caf\xEF\xBF\xBD.jpg\"],\"position\":{\"x\":null,\"y\":null}} }));"},
      {{Kind::Drop, {"/a\\b\n.jpg"}, {0, 0}},
       R"js(window.dispatchEvent(new CustomEvent("corvane-drop", { detail: {"paths":["/a\\b\n.jpg"],"position":{"x":0.0,"y":0.0}} }));)js"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::drag_drop_script(c.event), c.script);
}

TEST(QuitDialog, ShowsTheWorkAsItCameThenTheQuestion) {
  auto d = engine::quit_dialog("Importing 12 photos");
  EXPECT_EQ(d.kind, fw::MessageDialog::Kind::Warning);
  EXPECT_EQ(d.title, "Media Manager is working");
  EXPECT_EQ(d.text,
            "Importing 12 photos\n\nQuit anyway? It continues the next time Corvane starts.");
  EXPECT_EQ(d.accept_label, "Quit");
  EXPECT_EQ(d.decline_label, "Keep running");
  // The work text is put in front unchanged: an empty one leaves the two line breaks at the start,
  // and percent signs and tags stay literal. 14 is the length of the text passed below.
  EXPECT_EQ(engine::quit_dialog("").text,
            "\n\nQuit anyway? It continues the next time Corvane starts.");
  EXPECT_EQ(engine::quit_dialog("100% <b>%s</b>").text.substr(0, 14), "100% <b>%s</b>");
}

}  // namespace
}  // namespace corvane
