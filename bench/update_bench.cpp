// Verifying and installing a release package of the real size: the built
// program (and, when given, an agent bundle) packed as the release packaging
// packs it, signed by the minisign tool, then checked and swapped into a
// marked installation folder. Medians of 5 runs, printed in milliseconds.
//   update_bench <program> [agent bundle]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <span>
#include <vector>

#include "fw/plugins/update_install.hpp"
#include "os/minisign.hpp"
#include "support/env.hpp"
#include "support/minisign_tool.hpp"
#include "support/package.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double millis(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: update_bench <program> [agent bundle]\n");
    return 2;
  }
  using corvane::testing::read_file;
  corvane::testing::TempEnv env;
  std::map<std::string, std::string> files{{"corvane", read_file(argv[1])}, {"version", "0.2.0\n"}};
  if (argc > 2) files["agent/halvoria-agent.tar.gz"] = read_file(argv[2]);
  std::string package = corvane::testing::make_package("corvane-0.2.0", files);
  fs::create_directories(env.root() / "keys");
  corvane::testing::MinisignKey key(env.root() / "keys");
  std::string minisig = corvane::testing::encode_base64(key.sign_bytes(package, "bench"));
  std::span bytes(reinterpret_cast<const uint8_t*>(package.data()), package.size());

  std::vector<double> verify, install;
  for (int run = 0; run < 5; ++run) {
    auto start = Clock::now();
    if (!corvane::os::minisign::verify_base64(key.public_key_base64(), minisig, bytes)) return 1;
    verify.push_back(millis(start));

    fs::path folder = env.root() / ("run" + std::to_string(run)) / "corvane";
    fs::create_directories(folder);
    corvane::testing::write_file(folder / "corvane", files["corvane"]);
    corvane::testing::write_file(folder / std::string(fw::plugins::kInstallationMarker), "");
    start = Clock::now();
    auto installed = fw::plugins::install_package(folder, package, "0.2.0");
    if (!installed) {
      std::fprintf(stderr, "install failed: %s\n", installed.error().c_str());
      return 1;
    }
    install.push_back(millis(start));
  }
  std::printf("package %.1f MiB (content %.1f MiB)\n", package.size() / 1048576.0,
              (files["corvane"].size() + files["agent/halvoria-agent.tar.gz"].size()) / 1048576.0);
  std::printf("verify (ED, BLAKE2b-512 + Ed25519)  median %.1f ms\n", median(verify));
  std::printf("install (unpack, sync, swap)          median %.1f ms\n", median(install));
  return 0;
}
