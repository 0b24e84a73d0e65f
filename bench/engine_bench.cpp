// The Media Manager with the stand-in agent of devworld/agent on the headless
// backend: time from start_engine to the first engine_status that finds the
// agent running (engine_status asked back to back), and engine_status p50 and
// p99 while the agent runs idle.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/engine/state.hpp"
#include "app/engine/supervise.hpp"
#include "support/env.hpp"
#include "support/harness.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double at(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(v.size() * q))];
}

bool running(corvane::testing::Harness& harness) {
  auto status = harness.call("main", "engine_status");
  return status && (*status)["running"] == true;
}

}  // namespace

int main(int argc, char** argv) {
  int starts = argc > 1 ? std::atoi(argv[1]) : 10;
  int calls = argc > 2 ? std::atoi(argv[2]) : 2000;
  corvane::testing::TempEnv env;
  env.set("CORVANE_ENGINE_SRC", std::string(CORVANE_DEVWORLD) + "/agent");
  corvane::testing::Harness harness;
  auto& engine = *corvane::engine::engine_state(harness.app());

  std::vector<double> to_running;
  for (int i = 0; i < starts; ++i) {
    auto begin = Clock::now();
    if (!harness.call("main", "start_engine")) return 1;
    while (!running(harness)) {
      if (Clock::now() - begin > std::chrono::seconds(20)) return 1;
    }
    to_running.push_back(ms(Clock::now() - begin));
    if (i + 1 < starts) corvane::engine::stop_agent(engine);
  }

  std::vector<double> status;
  for (int i = 0; i < calls; ++i) {
    auto begin = Clock::now();
    if (!running(harness)) return 1;
    status.push_back(ms(Clock::now() - begin));
  }
  corvane::engine::stop_agent(engine);
  std::printf("start_engine to running: %d starts, median %.0f ms, max %.0f ms\n", starts,
              at(to_running, 0.5), at(to_running, 1.0));
  std::printf("engine_status idle: %d calls, p50 %.3f ms, p99 %.3f ms\n", calls, at(status, 0.5),
              at(status, 0.99));
  return 0;
}
