#include <gtest/gtest.h>

#include <thread>

#include "app/auth/token.hpp"
#include "support/local_http.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttp;

// A token endpoint whose answer each test sets.
struct Knobs {
  int status = 200;
  std::string body;
  bool stall_after_head = false;
  std::string redirect_to;
};

TEST(TokenClient, EveryAnswerClassIsRefusedOrOfflineAsTheServerMeantIt) {
  LocalHttp elsewhere([&](httplib::Server& s) {
    s.Post("/token", [&](const httplib::Request&, httplib::Response& res) {
      ++elsewhere.hits;
      res.set_content(R"({"access_token":"a"})", "application/json");
    });
  });
  Knobs knobs;
  std::string form_seen, type_seen, accept_seen;
  LocalHttp server([&](httplib::Server& s) {
    s.Post("/token", [&](const httplib::Request& req, httplib::Response& res) {
      form_seen = req.body;
      type_seen = req.get_header_value("Content-Type");
      accept_seen = req.get_header_value("Accept");
      if (!knobs.redirect_to.empty()) {
        res.status = 307;
        res.set_header("Location", knobs.redirect_to);
        return;
      }
      res.status = knobs.status;
      if (knobs.stall_after_head) {
        res.set_chunked_content_provider("application/json",
                                         [&](size_t offset, httplib::DataSink& sink) {
                                           if (offset == 0) return sink.write("{\"access", 8);
                                           for (int i = 0; i < 3000 && !server.release; ++i)
                                             std::this_thread::sleep_for(10ms);
                                           return false;
                                         });
        return;
      }
      res.set_content(knobs.body, "application/json");
    });
  });
  const std::string endpoint = server.url("/token");

  struct Case {
    const char* name;
    Knobs knobs;
    std::optional<std::string> message;  // none: a usable answer
    bool offline;
  };
  std::string long_body(1000, 'x');
  const Case cases[] = {
      {"tokens",
       {200, R"({"access_token":"a","refresh_token":"r","expires_in":3600})"},
       std::nullopt,
       false},
      {"401 with no body", {401, ""}, "401 Unauthorized: ", false},
      {"400 refusal keeps its body on one line",
       {400, "{\"error\":\"invalid_grant\",\n\"error_description\":\"gone\"}"},
       "400 Bad Request: {\"error\":\"invalid_grant\", \"error_description\":\"gone\"}",
       false},
      {"400 refusal capped",
       {400, long_body},
       "400 Bad Request: " + long_body.substr(0, 300) + "...",
       false},
      {"500", {500, "oops"}, "Corvane answered 500 Internal Server Error", true},
      {"599", {599, ""}, "Corvane answered 599 <unknown status code>", true},
      {"fractional expires_in",
       {200, R"({"access_token":"a","expires_in":3600.5})"},
       "error decoding response body",
       true},
      {"no access token", {200, R"({"refresh_token":"r"})"}, "error decoding response body", true},
      {"duplicate member",
       {200, R"({"access_token":"a","access_token":"b"})"},
       "error decoding response body",
       true},
      {"stalls after the head", {200, "", true}, "error decoding response body", true},
      {"307 elsewhere",
       {200, "", false, elsewhere.url("/token")},
       "error following redirect for url (" + endpoint + ")",
       true},
  };
  for (const auto& c : cases) {
    knobs = c.knobs;
    auto answer = auth::request_token_at(
        endpoint, {{"grant_type", "refresh_token"}, {"refresh_token", "r t/1"}}, 500ms);
    EXPECT_EQ(form_seen, "grant_type=refresh_token&refresh_token=r+t%2F1") << c.name;
    EXPECT_EQ(type_seen, "application/x-www-form-urlencoded") << c.name;
    EXPECT_EQ(accept_seen, "*/*") << c.name;
    if (!c.message) {
      EXPECT_TRUE(answer.has_value()) << c.name;
      continue;
    }
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_EQ(answer.error().message, *c.message) << c.name;
    EXPECT_EQ(answer.error().offline, c.offline) << c.name;
  }
  // The redirect's target never saw the refresh token.
  EXPECT_EQ(elsewhere.hits, 0);
}

TEST(TokenClient, NoServerIsOfflineWithTheAddressInTheText) {
  int port = [] {
    LocalHttp gone([](httplib::Server&) {});
    return gone.port();
  }();
  std::string endpoint = "http://127.0.0.1:" + std::to_string(port) + "/token";
  auto answer = auth::request_token_at(endpoint, {{"code", "secret-code"}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "error sending request for url (" + endpoint + ")");
  EXPECT_TRUE(answer.error().offline);
  EXPECT_EQ(answer.error().message.find("secret-code"), std::string::npos);
}

}  // namespace
}  // namespace corvane
