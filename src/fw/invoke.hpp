#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fw/result.hpp"

namespace fw {

class App;

// What the page asked: already attributed to a view and to the committed
// address of its document by the backend, never by the page's own claim.
struct InvokeRequest {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::string webview;  // label of the calling view
  std::string window;   // label of the window that hosts it
  std::string url;      // committed address of the calling document
};

// One-shot channel back to the page's promise. Copies share one answer: the
// first resolve or reject wins, later ones are dropped. A request whose every
// copy is dropped unanswered is rejected, so a page never waits forever.
// Answers travel as JSON text so that records keep their field order.
class Resolver {
 public:
  using Deliver = std::function<void(Result<std::string>)>;
  explicit Resolver(Deliver deliver);

  // General values: object members sorted by key.
  void resolve(const nlohmann::json& value) const;
  // A value already written as JSON text (a record in its field order).
  void resolve_text(std::string json_text) const;
  void reject(std::string text) const;
  void answer(Result<std::string> json_text) const;
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// A request with its resolver and the scope that the granting permissions
// carry (for example the URL patterns of the opener).
struct Invoke {
  InvokeRequest request;
  Resolver resolver;
  std::vector<std::string> scope;
};

// The application's dispatcher: true when it took the request (and will
// answer it), false when the command is not its own. Runs on the loop thread.
// A json exception that escapes it rejects the call with the exception's text.
using InvokeHandler = std::function<bool(const App&, Invoke&)>;

inline constexpr const char* kUnansweredError = "the command was dropped without an answer";

std::string command_not_found(std::string_view command);

}  // namespace fw
