// Round trip of page commands through the grants and the dispatcher on the
// headless backend: a synchronous command and a task command, 100,000 calls
// each, p50 and p99 printed in microseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "support/env.hpp"
#include "support/harness.hpp"

namespace {

void measure(corvane::testing::Harness& harness, const char* command, int calls) {
  std::vector<double> micros;
  micros.reserve(calls);
  for (int i = 0; i < calls; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto answer = harness.backend().invoke_text("main", command).get();
    auto end = std::chrono::steady_clock::now();
    if (!answer) {
      std::fprintf(stderr, "%s failed: %s\n", command, answer.error().c_str());
      std::exit(1);
    }
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::sort(micros.begin(), micros.end());
  std::printf("%-14s calls %d  p50 %.2f us  p99 %.2f us\n", command, calls,
              micros[micros.size() / 2], micros[micros.size() * 99 / 100]);
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 100000;
  corvane::testing::TempEnv env;
  corvane::testing::Harness harness;
  measure(harness, "auth_status", calls);   // synchronous
  measure(harness, "hide_modules", calls);  // a task on the run time
  return 0;
}
