/*
 * Runs the real application on a second thread and lets the test thread send it page calls and
 * wait a bounded time for the answers. The constructor returns once the backend reports ready.
 * After that, stop() asks the loop to exit, joins its thread and hands out the exit code.
 */
#include "support/harness.hpp"

#include <chrono>
#include <future>
#include <stdexcept>

#include "app/run.hpp"

namespace corvane::testing {

Harness::Harness(std::vector<std::string> args) {
  auto backend = std::make_unique<fw::headless::Backend>();
  // Taken before the move below empties the unique_ptr.
  backend_ = backend.get();
  app_ = std::make_unique<fw::App>(build_app(std::move(backend), std::move(args)));
  loop_ = std::thread([this] { exit_code_ = fw::run(*app_, &on_run_event); });
  backend_->wait_ready();
}

Harness::~Harness() {
  stop();
}

int Harness::stop(int code) {
  // Without the flag, the destructor after an explicit stop would join a thread that is no longer
  // joinable, which throws.
  if (!stopped_) {
    stopped_ = true;
    (void)app_->exit(code);
    loop_.join();
  }
  // exit_code_ is a plain int written by the loop thread; the join makes that write visible here.
  return exit_code_;
}

namespace {
template <class T>
fw::Result<T> wait(std::future<fw::Result<T>> answer) {
  // get() alone would block for ever on an answer that never comes.
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return fw::err("no answer within 10 s");
  return answer.get();
}
}  // namespace

fw::Result<nlohmann::json> Harness::call(const std::string& label, const std::string& command,
                                         nlohmann::json args, std::optional<std::string> url) {
  auto text = call_text(label, command, std::move(args), std::move(url));
  if (!text) return fw::err(text.error());
  return nlohmann::json::parse(*text);
}

fw::Result<std::string> Harness::call_text(const std::string& label, const std::string& command,
                                           nlohmann::json args, std::optional<std::string> url) {
  return wait(backend_->invoke_text(label, command, std::move(args), std::move(url)));
}

bool Harness::eventually(const std::function<bool()>& done, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look, so a condition met during the final sleep still counts, and a timeout of 0 asks
  // at least once.
  return done();
}

}  // namespace corvane::testing
