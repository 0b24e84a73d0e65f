/*
 * Pins down the text exchanged with the agent and the status JSON made from it, without opening a
 * connection: requests are compared as strings and answers are fed in as strings. An answer is
 * read in two steps, each tested separately. answer_body() takes the body out of the raw HTTP
 * text, and further readers then take a single value from a body. Input of an unexpected shape
 * gives nullopt in both steps.
 */
#include <gtest/gtest.h>

#include "app/engine/client.hpp"
#include "app/engine/start.hpp"
#include "app/engine/supervise.hpp"

namespace corvane {
namespace {

using nlohmann::json;

// Compares the whole text, so header order, line ends and the closing blank line count too.
// Content-Length: 0 tells the server that no body follows this POST.
TEST(AgentRequest, IsTheExactBytesOfTheProtocol) {
  std::string secret(64, 'a');
  EXPECT_EQ(engine::agent_request_text("POST", "/api/agent/quit-engine", 48765, secret),
            "POST /api/agent/quit-engine HTTP/1.0\r\nHost: 127.0.0.1:48765\r\n"
            "X-Corvane-Engine: " +
                secret + "\r\nContent-Length: 0\r\n\r\n");
}

// An empty body and no body are different results: a 200 with nothing after the blank line gives
// "", while another status or a broken header gives nullopt.
TEST(AgentAnswer, OnlyA200WithAHeaderEndGivesABody) {
  struct Case {
    std::string answer;
    std::optional<std::string> body;
  };
  // The reason phrase may be missing, but the protocol name must be in upper case. A second CR LF
  // CR LF ends the body, so "second" is dropped.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nA: b\r\n\r\n{\"x\":1}", "{\"x\":1}"},
      {"HTTP/1.0 200 OK\r\n\r\n", ""},
      {"HTTP/1.0 200\r\n\r\nbody", "body"},
      {"HTTP/1.1 200 OK\r\n\r\nfirst\r\n\r\nsecond", "first"},  // inner CR LF CR LF
      {"HTTP/1.1 204 No Content\r\n\r\n", std::nullopt},
      {"HTTP/2 200\r\n\r\n{}", std::nullopt},
      {"HTTP/1.1 503 Service Unavailable\r\n\r\n{}", std::nullopt},
      {"HTTP/1.1 200 OK\r\nA: b\r\n{}", std::nullopt},               // no blank line
      {"HTTP/1.1 200 OK\n\n{}", std::nullopt},                       // bare line feeds
      {"HTTP/1.1 200 OK\r\n\r\n{\"work\":\"\xFF\"}", std::nullopt},  // not UTF-8
      {"HTTP/1.1 20", std::nullopt},
      {"http/1.1 200 OK\r\n\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::answer_body(c.answer), c.body) << c.answer;
}

// Works on whole characters, not bytes: in the last case the no-break space (C2 A0) goes and the é
// before it (C3 A9) stays intact. Text made only of white space becomes empty.
TEST(AgentAnswer, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Ada  ", "Ada"},
      {"\t\n\v\f\r Ada", "Ada"},
      {"\u00A0Ada\u3000", "Ada"},
      {"\u2028\u2029\u202F\u205F\u1680\u0085Ada\u2000\u200A", "Ada"},
      {"Ada  Lovelace", "Ada  Lovelace"},
      {"\u200BAda", "\u200BAda"},  // zero-width space is not White_Space
      {"\u00A0\u00A0", ""},
      {"", ""},
      {"caf\u00E9\u00A0", "caf\u00E9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(engine::trim_white_space(in), out) << in;
}

TEST(AgentAnswer, ReadsWorkTotalAndOwnerOnlyFromTheExpectedShapes) {
  // An empty string is a real answer and is kept apart from nullopt, which stands for a missing
  // member, another type or text that is not exactly one JSON value.
  const std::pair<std::string, std::optional<std::string>> work[] = {
      {R"({"work":"Importing 12 photos"})", "Importing 12 photos"},
      {R"({"busy":true,"work":""})", ""},
      {R"( {"work":"x"} )", "x"},
      {R"({"work":null})", std::nullopt},
      {R"({"work":5})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(["work"])", std::nullopt},
      {R"({"work":"x"} trailing)", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& [body, expected] : work)
    EXPECT_EQ(engine::busy_work_from(body), expected) << body;

  // The full unsigned 64-bit range is accepted. Negative, fractional and quoted numbers are
  // refused, not converted.
  const std::pair<std::string, std::optional<uint64_t>> totals[] = {
      {R"({"total":12})", 12},
      {R"({"total":0})", 0},
      {R"({"total":18446744073709551615})", UINT64_MAX},
      {R"({"total":-1})", std::nullopt},
      {R"({"total":1.5})", std::nullopt},
      {R"({"total":"12"})", std::nullopt},
      {R"([])", std::nullopt},
      {R"(7)", std::nullopt},
  };
  // total_from() takes a parsed value while the other two readers take text, so the rows here must
  // be valid JSON.
  for (const auto& [body, expected] : totals)
    EXPECT_EQ(engine::total_from(json::parse(body)), expected) << body;

  // `connected` must be the boolean true, not the string. The trimmed email comes first, and the
  // name is used only if nothing is left of it: "  " with " Ada " gives "Ada".
  const std::pair<std::string, std::optional<std::string>> owners[] = {
      {R"({"connected":true,"email":" a@b.c ","name":"Ada"})", "a@b.c"},
      {R"({"connected":true,"email":"  ","name":" Ada "})", "Ada"},
      {R"({"connected":true,"email":null,"name":"Ada"})", "Ada"},
      {R"({"connected":true,"email":"","name":" "})", std::nullopt},
      {R"({"connected":"true","email":"a@b.c"})", std::nullopt},
      {R"({"connected":false,"email":"a@b.c"})", std::nullopt},
      {R"({"email":"a@b.c"})", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& [body, expected] : owners) EXPECT_EQ(engine::owner_from(body), expected) << body;
}

// Values that are not set are written as null, not left out, so a reader finds the same members in
// each status.
TEST(EngineStatusAnswer, KeepsItsMemberOrderAndProblemForms) {
  engine::EngineStatus starting{.activated = true, .starting = true};
  EXPECT_EQ(
      engine::engine_status_json(starting),
      R"({"activated":true,"running":false,"starting":true,"total":null,"owner":null,"problem":null})");
  engine::EngineStatus running{.running = true, .total = 42, .owner = "Ada \"A\""};
  EXPECT_EQ(
      engine::engine_status_json(running),
      R"({"activated":false,"running":true,"starting":false,"total":42,"owner":"Ada \"A\"","problem":null})");
  // Two problems are plain strings, and the failed one is an object that carries its text. The
  // byte FF is not valid UTF-8, so it comes out as the replacement character (EF BF BD).
  const std::pair<engine::Problem, std::string> problems[] = {
      {engine::AgentRunning{}, R"("agent_running")"},
      {engine::Missing{}, R"("missing")"},
      {engine::Failed{"bad \xFF"}, R"({"failed":"bad )"
                                   "\xEF\xBF\xBD"
                                   R"("})"},
  };
  for (const auto& [problem, text] : problems) {
    std::string json = engine::engine_status_json({.problem = problem});
    // `problem` is the last member, so comparing the end of the text, closing brace included, is
    // enough.
    EXPECT_TRUE(json.ends_with(",\"problem\":" + text + "}")) << json;
  }
}

TEST(AgentTexts, StampAndStoppedTexts) {
  EXPECT_EQ(engine::bundle_stamp(1234, 1700000000), "1234-1700000000");
  // `value` is an exit code or a signal number, depending on `signaled`: 2 reads "exit code: 2",
  // while 11 reads "signal: 11 (SIGSEGV)".
  EXPECT_EQ(engine::stopped_text({.signaled = false, .value = 2}),
            "Media Manager stopped (exit code: 2). Its log is in the .halvoria folder in your home "
            "folder (agent.log).");
  EXPECT_TRUE(engine::stopped_text({.signaled = true, .value = 11})
                  .starts_with("Media Manager stopped (signal: 11 (SIGSEGV)). Its log"));
}

}  // namespace
}  // namespace corvane
