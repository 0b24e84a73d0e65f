#pragma once

#include <filesystem>
#include <string_view>

#include "fw/result.hpp"

// Installing a release package into the folder the program runs from. Any
// thread; blocks on the disk. The package is untrusted until its signature
// has been checked, which the caller does first.
namespace fw::plugins {

// The release packaging writes this file beside the executable; only a folder
// holding it is ever written (never a build tree or a system folder).
inline constexpr std::string_view kInstallationMarker = "corvane-installation";
inline constexpr std::string_view kProgramName = "corvane";
inline constexpr std::string_view kAgentBundle = "agent/halvoria-agent.tar.gz";

// The folder that holds `executable`, when it is a marked installation that
// this user may replace (the folder and the one that holds it are writable).
Result<std::filesystem::path> installation_folder(const std::filesystem::path& executable);

struct Installed {
  std::filesystem::path folder;    // the installation, now holding the new release
  std::filesystem::path previous;  // the old release, kept until the new one started
};

// Unpacks `package` (a gzip tar with one top folder holding `corvane`,
// `version` and maybe the agent bundle) into a fresh sibling of `folder`,
// checks that its `version` file says `version` (a signed package of another
// release is not installed under this one's name), marks it as an
// installation, then swaps the two folders in one step. The agent bundle gets
// the install time as its modification time, so its new content is always
// unpacked. On any failure `folder` is exactly as it was and nothing is left
// beside it.
Result<Installed> install_package(const std::filesystem::path& folder, std::string_view package,
                                  std::string_view version);

// Swaps the old release back in (the new program could not be started).
Status put_back(const Installed& installed);

// Removes what an earlier install left beside `folder`: the previous release,
// once the program in `folder` has started, and unfinished unpacks.
void remove_previous(const std::filesystem::path& folder);

}  // namespace fw::plugins
