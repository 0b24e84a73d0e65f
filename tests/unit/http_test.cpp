/*
 * Exercises http_send against small httplib servers on loopback, along with the helpers that judge
 * hosts, addresses and status lines. A test registers its routes while constructing a LocalHttp,
 * sends requests prepared by loopback(), and checks the answer or the kind of failure. Redirects
 * across origins need two servers, since a different port makes a different origin.
 */
#include "os/http.hpp"

#include <gtest/gtest.h>

#include "support/local_http.hpp"

#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Kind = os::HttpFailure::Kind;

using Server = testing::LocalHttp;

// The allowance is needed because the test servers speak plain http, which is refused without it
// even on loopback. The total timeout keeps a stuck request from holding up the run; tests
// override it where the limit itself is the subject.
os::HttpRequest loopback(std::string url) {
  os::HttpRequest r;
  r.url = std::move(url);
  r.allow_loopback_http = true;
  r.total_timeout = 3s;
  return r;
}

TEST(Http, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  Server s([](httplib::Server& srv) {
    srv.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      // Joins what the server saw into one string, so a single comparison covers headers and body.
      // The last part shows that no User-Agent is added when the caller sets none.
      res.set_content(req.get_header_value("X-Probe") + "|" + req.get_header_value("Content-Type") +
                          "|" + req.body + "|" + (req.has_header("User-Agent") ? "ua" : "no-ua"),
                      "text/plain; charset=utf-8");
    });
  });
  auto req = loopback(s.url("/echo"));
  req.method = "POST";
  req.headers = {{"X-Probe", "p1"}, {"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = "a=1&b=2";
  auto res = os::http_send(req);
  ASSERT_TRUE(res.has_value()) << res.error().text;
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->reason, "Created");
  EXPECT_EQ(res->content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(res->body, "p1|application/x-www-form-urlencoded|a=1&b=2|no-ua");
}

TEST(Http, FailuresAreClassified) {
  Server s([](httplib::Server& srv) {
    srv.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(5000, 'x'), "text/plain");
    });
    // No length announced: the cap must hold while receiving.
    srv.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
      // Ten blocks of 1000 bytes against the cap of 4096 used below: the limit is crossed within
      // the fifth block, before the body is complete.
      res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        std::string block(1000, 'y');
        for (int i = 0; i < 10; ++i) sink.write(block.data(), block.size());
        sink.done();
        return true;
      });
    });
    // The request to this route leaves max_redirects at its default, and the table expects the 3xx
    // to come back as a failure, not as an answer.
    srv.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/elsewhere", 307);
    });
  });
  // Nothing listens on the port of a server that has gone.
  int dead_port = [] {
    Server gone([](httplib::Server&) {});
    return gone.port();
  }();

  struct Case {
    std::string name;
    os::HttpRequest request;
    Kind kind;
    bool too_large;
  };
  auto capped = [&](std::string path) {
    auto r = loopback(s.url(path));
    r.max_body = 4096;
    return r;
  };
  // Differs from a request that may be sent only in the missing allowance, so the refusal can have
  // no other cause.
  os::HttpRequest plain_http = loopback(s.url("/big"));
  plain_http.allow_loopback_http = false;
  // The allowance is set here but covers loopback hosts only. The expected kind is
  // invalid_request, not no_answer: the address itself is refused.
  os::HttpRequest remote_http = loopback("http://example.invalid/");
  const Case cases[] = {
      {"length over the cap", capped("/big"), Kind::body, true},
      {"chunked over the cap", capped("/big-chunked"), Kind::body, true},
      {"3xx not followed", loopback(s.url("/redirect")), Kind::redirect, false},
      {"refused connection", loopback("http://127.0.0.1:" + std::to_string(dead_port) + "/"),
       Kind::no_answer, false},
      {"http without the loopback allowance", plain_http, Kind::invalid_request, false},
      {"http to a host that is not loopback", remote_http, Kind::invalid_request, false},
      {"not an address", loopback("::nonsense"), Kind::invalid_request, false},
  };
  for (const auto& c : cases) {
    auto res = os::http_send(c.request);
    ASSERT_FALSE(res.has_value()) << c.name;
    EXPECT_EQ(res.error().kind, c.kind) << c.name << ": " << res.error().text;
    EXPECT_EQ(res.error().body_too_large, c.too_large) << c.name;
    EXPECT_FALSE(res.error().text.empty()) << c.name;
  }
}

TEST(Http, ATimeOutBeforeTheHeadIsNoAnswerAndAfterItIsTheBody) {
  // The handlers capture s by reference while it is still being constructed. That works because
  // they read s.release only once a request arrives, and the requests are sent after the
  // constructor has returned.
  Server s([&](httplib::Server& srv) {
    srv.Get("/stall-head", [&](const httplib::Request&, httplib::Response& res) {
      // Waits up to 300 times 10 ms, about three seconds, which is far beyond the 300 ms the
      // client allows.
      for (int i = 0; i < 300 && !s.release; ++i) std::this_thread::sleep_for(10ms);
      res.set_content("late", "text/plain");
    });
    srv.Get("/stall-body", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
        // The provider is called again with the offset reached so far. The first call sends four
        // bytes, so the head is already out when the second one stalls, and the timeout falls in
        // the body.
        if (offset == 0) return sink.write("part", 4);
        for (int i = 0; i < 300 && !s.release; ++i) std::this_thread::sleep_for(10ms);
        sink.done();
        return true;
      });
    });
  });
  for (auto [path, kind] :
       {std::pair{"/stall-head", Kind::no_answer}, {"/stall-body", Kind::body}}) {
    auto req = loopback(s.url(path));
    req.total_timeout = 300ms;
    auto started = std::chrono::steady_clock::now();
    auto res = os::http_send(req);
    ASSERT_FALSE(res.has_value()) << path;
    EXPECT_EQ(res.error().kind, kind) << path;
    // Two seconds is less than the three a handler may stall, so a client that waited for the
    // server instead of its own timeout would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << path;
  }
}

TEST(Http, RedirectsAreFollowedOnlyToAllowedTargets) {
  Server target([&](httplib::Server& srv) {
    srv.Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
      ++target.hits;
      // Echoes the method, the body and the credentials, so whatever the client carries across the
      // redirect shows up in the answer.
      res.set_content(req.method + ":" + req.body + ":" + req.get_header_value("Authorization"),
                      "text/plain");
    });
  });
  Server s([&](httplib::Server& srv) {
    srv.Post("/see-other", [&](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(target.url("/landing"), 303);
    });
    srv.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("ftp://127.0.0.1/file", 302);
    });
    srv.Get("/to-remote-http", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://example.invalid/", 302);
    });
    srv.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/loop", 302);
    });
  });

  auto post = loopback(s.url("/see-other"));
  post.method = "POST";
  post.body = "secret=1";
  post.headers = {{"Authorization", "Bearer x"}};
  post.max_redirects = 3;
  auto res = os::http_send(post);
  ASSERT_TRUE(res.has_value()) << res.error().text;
  // A 303 turns the POST into a GET without the body; another origin gets no
  // credentials.
  EXPECT_EQ(res->body, "GET::");
  EXPECT_EQ(res->final_url, target.url("/landing"));

  // The same POST again, now with no redirect allowed: the 303 itself becomes the failure. The hit
  // count stays at 1 from the first send, which shows that the target was not contacted.
  post.max_redirects = 0;
  res = os::http_send(post);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, Kind::redirect);
  EXPECT_EQ(target.hits, 1);

  // Up to five redirects are allowed, so the first two fail because of their target: another
  // scheme, and plain http to a host that isn't loopback. The target is thus checked again at the
  // hop, not just the first address. The loop fails by using up its five.
  for (const char* path : {"/to-ftp", "/to-remote-http", "/loop"}) {
    auto req = loopback(s.url(path));
    req.max_redirects = 5;
    auto r = os::http_send(req);
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error().kind, Kind::redirect) << path;
  }
}

TEST(Http, LoopbackHostsAndStatusLines) {
  const std::pair<const char*, bool> hosts[] = {
      {"127.0.0.1", true},       {"127.8.9.1", true},    {"localhost", true},
      {"LOCALHOST", true},       {"[::1]", true},        {"::1", true},
      {"128.0.0.1", false},      {"10.0.0.1", false},    {"[::2]", false},
      {"localhost.evil", false}, {"example.com", false}, {"", false},
  };
  for (auto [host, loop] : hosts) EXPECT_EQ(os::is_loopback_host(host), loop) << host;

  EXPECT_EQ(os::http_status_line(401), "401 Unauthorized");
  EXPECT_EQ(os::http_status_line(500), "500 Internal Server Error");
  // A code without a known reason phrase still gives a full line, with a placeholder after the
  // number.
  EXPECT_EQ(os::http_status_line(599), "599 <unknown status code>");

  // https to a remote host passes without the allowance; http needs both the allowance and a
  // loopback host. 127.0.0.1.example.com is a name that only starts like the address, so comparing
  // prefixes would let it through.
  EXPECT_TRUE(os::http_url_allowed("https://example.com/x", false));
  EXPECT_TRUE(os::http_url_allowed("http://127.0.0.1:8/x", true));
  EXPECT_FALSE(os::http_url_allowed("http://127.0.0.1:8/x", false));
  EXPECT_FALSE(os::http_url_allowed("http://127.0.0.1.example.com/x", true));
  EXPECT_FALSE(os::http_url_allowed("file:///etc/passwd", true));
}

}  // namespace
}  // namespace corvane
