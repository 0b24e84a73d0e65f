/*
 * Implements a one-shot answer channel: resolve, resolve_text and reject all end in answer, and
 * copies of a Resolver share one Shared state, whose done flag lets only the first answer reach
 * deliver.
 */
#include "fw/invoke.hpp"

namespace fw {

struct Resolver::Shared {
  explicit Shared(Deliver d) : deliver(std::move(d)) {}
  ~Shared() {
    if (!done.exchange(true)) deliver(err(kUnansweredError));
  }
  Deliver deliver;
  std::atomic<bool> done{false};
};

Resolver::Resolver(Deliver deliver) : shared_(std::make_shared<Shared>(std::move(deliver))) {}

void Resolver::answer(Result<std::string> json_text) const {
  // One atomic exchange both tests and claims the answer, so two threads racing here cannot both
  // call deliver.
  if (shared_->done.exchange(true)) return;
  shared_->deliver(std::move(json_text));
}

void Resolver::resolve(const nlohmann::json& value) const {
  answer(value.dump());
}

void Resolver::resolve_text(std::string json_text) const {
  answer(std::move(json_text));
}

void Resolver::reject(std::string text) const {
  answer(err(std::move(text)));
}

bool Resolver::answered() const {
  return shared_->done.load();
}

std::string command_not_found(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

}  // namespace fw
