#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fw/app.hpp"
#include "fw/headless/backend.hpp"

namespace corvane::testing {

// The real application (its state, dispatcher and setup hook) on the headless
// backend, its loop on a thread of its own. Construct inside a TempEnv.
class Harness {
 public:
  explicit Harness(std::vector<std::string> args = {"corvane"});
  ~Harness();  // asks the loop to exit and joins it

  fw::App& app() { return *app_; }
  fw::headless::Backend& backend() { return *backend_; }

  // A page call, waited for (bounded).
  fw::Result<nlohmann::json> call(const std::string& label, const std::string& command,
                                  nlohmann::json args = nlohmann::json::object(),
                                  std::optional<std::string> url = std::nullopt);
  fw::Result<std::string> call_text(const std::string& label, const std::string& command,
                                    nlohmann::json args = nlohmann::json::object(),
                                    std::optional<std::string> url = std::nullopt);

  // Waits until `done` holds, polling; false on time-out.
  static bool eventually(const std::function<bool()>& done, int timeout_ms = 5000);

  int exit_code() const { return exit_code_; }
  // Stops the loop and waits for it; answers the exit code.
  int stop(int code = 0);

 private:
  fw::headless::Backend* backend_ = nullptr;
  std::unique_ptr<fw::App> app_;
  std::thread loop_;
  int exit_code_ = -1;
  bool stopped_ = false;
};

}  // namespace corvane::testing
