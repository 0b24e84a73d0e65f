#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::os {

// Initialises libcurl for the whole process. Call once on the main thread
// before any other thread exists (libcurl's global set-up is not thread-safe).
void http_global_init();

// One HTTP exchange. Addresses must be https; plain http is accepted only when
// `allow_loopback_http` is set and the host is a loopback address (127.0.0.0/8,
// ::1, localhost), for the dev stand-ins.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent as given; libcurl adds no Accept or Content-Type of its own for them.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Zero means libcurl's default (no separate connect limit inside the total).
  std::chrono::milliseconds connect_timeout{0};
  // The whole exchange, redirects included, from connecting until the body is
  // read. Required to be positive.
  std::chrono::milliseconds total_timeout{std::chrono::seconds(30)};
  // Abort when fewer than `bytes_per_second` arrive for `over` in a row.
  struct LowSpeed {
    long bytes_per_second = 0;
    std::chrono::seconds over{0};
  };
  std::optional<LowSpeed> low_speed;
  // The body is received into memory; a longer one aborts the exchange.
  std::size_t max_body = 16u << 20;
  // Zero: a 3xx answer is a failure (`HttpFailure::Kind::redirect`). Above
  // zero: up to that many redirects are followed, each target checked by the
  // same scheme rule as `url`; 301/302/303 turn a POST into a body-less GET.
  int max_redirects = 0;
  bool allow_loopback_http = false;
};

struct HttpResponse {
  long status = 0;
  std::string reason;        // the reason text of the status line; empty on HTTP/2
  std::string content_type;  // empty when the answer names none
  std::string body;
  std::string final_url;  // the address that answered (after redirects)
};

// Why an exchange gave no proper answer. `text` describes the failure in
// fixed words and never quotes the request's address, headers or body.
struct HttpFailure {
  enum class Kind {
    invalid_request,  // the address cannot be parsed or its scheme is not allowed
    no_answer,        // connecting, TLS, sending, or no answer head within the time-out
    redirect,         // a 3xx not followed, too many, or a target that is not allowed
    body,             // a head arrived but the body did not (time-out, cut off, over the cap)
  };
  Kind kind;
  std::string text;
  bool body_too_large = false;
};

// Runs one exchange with its own libcurl easy handle (per hop), blocking the
// calling thread for at most about `total_timeout`. Any thread after
// `http_global_init`; shares nothing between calls.
std::expected<HttpResponse, HttpFailure> http_send(const HttpRequest& request);

// The standard reason phrase of an HTTP status code ("Unauthorized" for 401),
// none for a code that has none.
std::optional<std::string_view> http_reason_phrase(long status);

// "401 Unauthorized"; "<code> <unknown status code>" for a code without one.
std::string http_status_line(long status);

// Whether `url` may be fetched under the scheme rule of `HttpRequest`. Pure.
bool http_url_allowed(std::string_view url, bool allow_loopback_http);

// Whether `host` (as in a URL, IPv6 in brackets or not) names the loopback
// interface. Pure; no name look-up.
bool is_loopback_host(std::string_view host);

}  // namespace corvane::os
