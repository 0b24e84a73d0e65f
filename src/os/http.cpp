/*
 * Sends one HTTP request through libcurl and returns the whole answer in memory. `http_send`
 * follows redirects itself, one fresh curl handle per hop, so that each new address passes
 * `http_url_allowed` before anything is sent to it. URL, method, headers and body are local copies
 * that a redirect may change for the following hops, while a single deadline covers them all.
 * During a transfer the two callbacks fill a `Hop`, which later tells a failure before the
 * answer's head from one in its body. `http_global_init` has to run before the first request.
 */
#include "os/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace corvane::os {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// Owns a string allocated by `curl_url_get`, which must be released with `curl_free` and not
// `free` or `delete`.
struct CurlString {
  char* p = nullptr;
  ~CurlString() { curl_free(p); }
};

struct ParsedUrl {
  std::string scheme;
  std::string host;
  std::string port;
};

std::optional<ParsedUrl> parse_url(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  std::string text(url);
  // With no flags curl doesn't guess a scheme, so "example.com" alone is refused.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  ParsedUrl out;
  CurlString scheme, host, port;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host.p, 0) != CURLUE_OK) return std::nullopt;
  out.scheme = scheme.p;
  out.host = host.p;
  if (curl_url_get(u.get(), CURLUPART_PORT, &port.p, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    out.port = port.p;
  }
  std::ranges::transform(out.scheme, out.scheme.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool same_origin(const ParsedUrl& a, const ParsedUrl& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// Compares ASCII text without regard to case. `is_loopback_host` uses it for a host name as well.
bool header_named(std::string_view name, std::string_view wanted) {
  return std::ranges::equal(name, wanted, [](unsigned char a, unsigned char b) {
    return std::tolower(a) == std::tolower(b);
  });
}

// What the callbacks of one hop collect.
struct Hop {
  std::size_t max_body = 0;
  // Status from the latest status line, needed by `on_header` to tell an interim 1xx head from the
  // final one.
  long head_status = 0;
  // True once the blank line after a head with status 200 or higher has arrived; a later transfer
  // error is then reported as `body` instead of `no_answer`.
  bool head_done = false;
  // Set by `on_body` because curl itself would report only a generic write error for the aborted
  // transfer.
  bool too_large = false;
  std::string reason;
  std::string body;
};

// Called by curl once per header line, status and blank lines included. `data` isn't
// null-terminated, hence the view with a length. Returning anything but the full size would abort
// the transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new status line (after a 100 Continue, for one) starts a new head.
    hop->head_done = false;
    hop->reason.clear();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto rest = line.substr(sp + 1);
      // For "HTTP/1.1 200 OK" `rest` begins at "200 OK": the first three characters are the status
      // and the reason starts at index 4. An HTTP/2 status line has no reason, so it stays empty.
      hop->head_status = std::strtol(std::string(rest.substr(0, 3)).c_str(), nullptr, 10);
      if (rest.size() > 4) {
        auto reason = rest.substr(4);
        while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) {
          reason.remove_suffix(1);
        }
        hop->reason = reason;
      }
    }
  } else if (line == "\r\n" || line == "\n") {
    if (hop->head_status >= 200) hop->head_done = true;
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  size_t len = size * n;
  // Checked before appending, so `body` never grows past the limit: with a limit of 10 and 8 bytes
  // held, a chunk of 3 is refused whole. A body of exactly 10 passes.
  if (hop->body.size() + len > hop->max_body) {
    hop->too_large = true;
    return 0;  // aborts the transfer
  }
  hop->body.append(data, len);
  return len;
}

HttpFailure failure(HttpFailure::Kind kind, std::string text) {
  return HttpFailure{kind, std::move(text), false};
}

}  // namespace

// Call it at startup, before other threads use curl. Otherwise the first `curl_easy_init` does
// this setup itself, which isn't thread-safe in every libcurl build.
void http_global_init() {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
}

bool is_loopback_host(std::string_view host) {
  // A URL's IPv6 host comes with brackets, "[::1]", which `inet_pton` doesn't accept.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (header_named(host, "localhost")) return true;
  std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

// Plain http needs both the caller's permission and a loopback host; https passes for any host.
// `http_send` applies this to the first address and to every redirect target.
bool http_url_allowed(std::string_view url, bool allow_loopback_http) {
  auto parsed = parse_url(url);
  if (!parsed) return false;
  if (parsed->scheme == "https") return true;
  return parsed->scheme == "http" && allow_loopback_http && is_loopback_host(parsed->host);
}

std::expected<HttpResponse, HttpFailure> http_send(const HttpRequest& request) {
  // Fixed once, so redirects share the total time instead of each starting a new one.
  const auto deadline = Clock::now() + request.total_timeout;
  std::string url = request.url;
  std::string method = request.method;
  std::string body = request.body;
  auto headers = request.headers;
  auto origin = parse_url(url);
  if (!origin)
    return std::unexpected(failure(HttpFailure::Kind::invalid_request, "invalid address"));
  if (!http_url_allowed(url, request.allow_loopback_http)) {
    return std::unexpected(
        failure(HttpFailure::Kind::invalid_request, "address scheme not allowed"));
  }
  const bool bundle = std::filesystem::exists(kSystemBundle);

  for (int redirects = 0;; ++redirects) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Also keeps a zero from reaching CURLOPT_TIMEOUT_MS below, where it would mean no time limit
    // at all.
    if (left.count() <= 0) {
      return std::unexpected(failure(HttpFailure::Kind::no_answer, "Timeout was reached"));
    }
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy)
      return std::unexpected(failure(HttpFailure::Kind::invalid_request, "no HTTP client"));
    CURL* h = easy.get();
    // Fresh for each hop, so the body of a redirect answer never mixes with the final one.
    Hop hop;
    hop.max_body = request.max_body;

    std::unique_ptr<curl_slist, SlistDeleter> list;
    auto add = [&](const std::string& line) {
      // Append returns the head of the list, usually the same pointer as before. It must be
      // released before the reset, which would otherwise free the list it is about to hold. On
      // failure null comes back and the old list stays owned.
      curl_slist* next = curl_slist_append(list.get(), line.c_str());
      if (next) {
        (void)list.release();
        list.reset(next);
      }
    };
    for (const auto& [name, value] : headers) add(name + ": " + value);
    add("Expect:");  // no 100-continue round trip for larger bodies

    // Keeps curl from using signals for its timeouts, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR,
                     request.allow_loopback_http ? "http,https" : "https");
    // Redirects are handled further down, where the target and the credentials can be checked.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Without the bundle file curl keeps the certificate store it was built with.
    if (bundle) curl_easy_setopt(h, CURLOPT_CAINFO, kSystemBundle);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    if (request.connect_timeout.count() > 0) {
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(request.connect_timeout.count()));
    }
    if (request.low_speed) {
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.low_speed->bytes_per_second);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                       static_cast<long>(request.low_speed->over.count()));
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    // Lets curl stop early when the announced length is already too large; `on_body` covers
    // answers that announce none. The test keeps the cast from turning a huge limit negative.
    if (request.max_body < static_cast<std::size_t>(INT64_MAX)) {
      curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
    }
    if (method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      // Replaces only the method word. The POST option is still set for methods such as PUT, as it
      // makes curl send the body.
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      // Curl doesn't copy this data, so `body` must stay unchanged until the transfer is over. The
      // explicit size above lets it hold zero bytes.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    }

    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
      // Either limit may have struck: the count in `on_body` or curl's own check of the announced
      // length.
      bool too_large = hop.too_large || rc == CURLE_FILESIZE_EXCEEDED;
      auto kind =
          hop.head_done || too_large ? HttpFailure::Kind::body : HttpFailure::Kind::no_answer;
      HttpFailure f = failure(kind, too_large ? "answer body too large" : curl_easy_strerror(rc));
      f.body_too_large = too_large;
      return std::unexpected(std::move(f));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

    if (status >= 300 && status < 400) {
      char* location = nullptr;
      // Curl resolves a relative Location against the current URL, so this is absolute. It stays
      // null when the answer names no target.
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
      // With `max_redirects` at 0 any 3xx status is a failure. Otherwise one without a target,
      // such as 304, is returned as an ordinary answer.
      if (location || request.max_redirects == 0) {
        if (request.max_redirects == 0) {
          return std::unexpected(failure(HttpFailure::Kind::redirect, "redirect not followed"));
        }
        // `redirects` counts those already followed: with a limit of 3, the fourth redirect fails.
        if (redirects >= request.max_redirects) {
          return std::unexpected(failure(HttpFailure::Kind::redirect, "too many redirects"));
        }
        // Copied because `location` belongs to the curl handle, which is destroyed at the
        // `continue`.
        std::string target = location;
        auto next = parse_url(target);
        if (!next || !http_url_allowed(target, request.allow_loopback_http)) {
          return std::unexpected(
              failure(HttpFailure::Kind::redirect, "redirect target not allowed"));
        }
        // The body is dropped here, so the headers describing it must go too. 307 and 308 keep
        // method and body.
        if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
          method = "GET";
          body.clear();
          std::erase_if(headers, [](const auto& kv) {
            return header_named(kv.first, "content-type") ||
                   header_named(kv.first, "content-length");
          });
        }
        // Compared with the hop just made, not the first one. Removed headers stay removed, even
        // if a later redirect leads back to the first origin.
        if (!same_origin(*origin, *next)) {
          // Credentials meant for one origin are not handed to another.
          std::erase_if(headers, [](const auto& kv) {
            return header_named(kv.first, "authorization") || header_named(kv.first, "cookie");
          });
        }
        url = std::move(target);
        origin = std::move(next);
        continue;
      }
    }

    HttpResponse out;
    out.status = status;
    out.reason = std::move(hop.reason);
    out.body = std::move(hop.body);
    // This pointer and `effective` belong to the handle, so both are copied into `out` before it
    // is cleaned up.
    char* type = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
      out.content_type = type;
    char* effective = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
      out.final_url = effective;
    } else {
      out.final_url = url;
    }
    return out;
  }
}

// The views point at string literals and stay valid for the life of the program. A code without an
// entry, such as 306 or 599, gives no value.
std::optional<std::string_view> http_reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return std::nullopt;
  }
}

// Uses the table's phrase, not the reason the server sent: 404 gives "404 Not Found", and 599
// gives "599 <unknown status code>".
std::string http_status_line(long status) {
  auto phrase = http_reason_phrase(status);
  return std::to_string(status) + " " + std::string(phrase ? *phrase : "<unknown status code>");
}

}  // namespace corvane::os
