/*
 * Replaces an installation folder with a release unpacked beside it, and can undo that or clean up
 * after it. install_package unpacks into a fresh stage, checks the single top folder, stamps,
 * marks and flushes it, and only then exchanges it with the live folder. The old release thereby
 * lands in the stage, which is renamed to a fixed name; put_back needs it there, and
 * remove_previous deletes it. These methods share no state but the names derived from the
 * installation folder.
 */
#include "fw/plugins/update_install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "os/archive.hpp"
#include "os/fd.hpp"
#include "os/files.hpp"

namespace fw::plugins {

namespace fs = std::filesystem;

namespace {

// Unpacked content is capped well above a real release.
constexpr corvane::os::ExtractLimits kPackageLimits{uint64_t{2} << 30, 20'000};

// For "/opt/app" this gives ".app.", so the siblings are "/opt/.app.previous" and "/opt/.app.new-"
// plus six random characters.
std::string sibling_prefix(const fs::path& folder) {
  return "." + folder.filename().string() + ".";
}

fs::path previous_folder(const fs::path& folder) {
  return folder.parent_path() / (sibling_prefix(folder) + "previous");
}

// Uses lstat, so a symbolic link is refused even when it points to a regular file. The mode is
// written only on success.
bool regular_file(const fs::path& path, mode_t* mode = nullptr) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (mode) *mode = st.st_mode;
  return true;
}

// RENAME_EXCHANGE swaps both names atomically, so neither path is ever missing. Both must exist
// and lie on one file system, which is why the stage is made beside the folder.
Status exchange(const fs::path& a, const fs::path& b) {
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
    return err("couldn't swap in the new release: " + corvane::os::os_error_text(errno));
  return ok();
}

// The single top folder of the unpacked package, checked.
Result<fs::path> check_release(const fs::path& stage, std::string_view version) {
  std::error_code ec;
  fs::path top;
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(stage, ec)) {
    ++entries;
    top = entry.path();
  }
  // symlink_status keeps a link from passing as the top folder; an empty stage fails on the count.
  if (ec || entries != 1 || !fs::is_directory(fs::symlink_status(top)))
    return err("the package does not hold one top folder");
  mode_t mode = 0;
  if (!regular_file(top / kProgramName, &mode) || !(mode & S_IXUSR))
    return err("the package holds no program");
  if (!regular_file(top / "version")) return err("the package holds no version file");
  auto text = corvane::os::read_file(top / "version");
  if (!text) return err("couldn't read the package's version file: " + text.error());
  std::string found = *text;
  while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
  // The comparison is of exact text, not precedence: after the line end is dropped, "1.2.0+5" does
  // not match "1.2.0".
  if (found != version)
    return err("the package is of version " + found + ", not " + std::string(version));
  return top;
}

Status prepare_release(const fs::path& top) {
  if (fs::path bundle = top / kAgentBundle; regular_file(bundle)) {
    // tar keeps the packaged time; the agent's bundle stamp must see a change.
    if (utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0) != 0)
      return err("couldn't stamp the agent bundle: " + corvane::os::os_error_text(errno));
  }
  fs::path marker = top / kInstallationMarker;
  if (!regular_file(marker)) {
    // O_EXCL makes this fail if the name is taken by something other than a regular file, such as
    // a link, instead of writing through it.
    corvane::os::UniqueFd fd(open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) return err("couldn't mark the new release: " + corvane::os::os_error_text(errno));
  }
  // The swap must never expose files whose content is still in the cache only.
  corvane::os::UniqueFd dir(open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir || syncfs(dir.get()) != 0)
    return err("couldn't write the new release: " + corvane::os::os_error_text(errno));
  return ok();
}

}  // namespace

Result<fs::path> installation_folder(const fs::path& executable) {
  fs::path folder = executable.parent_path();
  if (folder.empty() || !regular_file(folder / kInstallationMarker))
    return err("Corvane isn't installed in a folder it can update (" + folder.string() + ")");
  // The parent must be writable too, because the stage is created there and the swap renames
  // entries in it.
  if (access(folder.c_str(), W_OK) != 0 || access(folder.parent_path().c_str(), W_OK) != 0)
    return err("the installation folder " + folder.string() + " isn't writable");
  return folder;
}

Result<Installed> install_package(const fs::path& folder, std::string_view package,
                                  std::string_view version) {
  std::string pattern = (folder.parent_path() / (sibling_prefix(folder) + "new-XXXXXX")).string();
  if (!mkdtemp(pattern.data()))
    return err("couldn't make a folder for the new release: " + corvane::os::os_error_text(errno));
  fs::path stage = pattern;
  // Usable only until the swap has succeeded: after that the stage holds the old release, and
  // removing it would leave nothing to put back.
  auto fail = [&](std::string text) -> Result<Installed> {
    std::error_code ec;
    fs::remove_all(stage, ec);
    return err(std::move(text));
  };

  if (auto unpacked = corvane::os::extract_archive_memory(package, stage, kPackageLimits);
      !unpacked) {
    return fail("couldn't unpack the package: " + unpacked.error().text);
  }
  auto top = check_release(stage, version);
  if (!top) return fail(top.error());
  if (auto ready = prepare_release(*top); !ready) return fail(ready.error());

  std::error_code ec;
  fs::path previous = previous_folder(folder);
  // The name must be free before the later rename, since a directory cannot be renamed onto one
  // that has content.
  fs::remove_all(previous, ec);
  if (auto swapped = exchange(*top, folder); !swapped) return fail(swapped.error());
  // The stage now holds the old release; park it under a name the next start
  // finds.
  if (rename(stage.c_str(), previous.c_str()) == 0)
    return Installed{folder, previous / top->filename()};
  // If parking failed, the install still counts: the old release stays at its stage path, where
  // put_back can use it and remove_previous finds it by the "new-" prefix.
  return Installed{folder, *top};
}

Status put_back(const Installed& installed) {
  return exchange(installed.previous, installed.folder);
}

void remove_previous(const fs::path& folder) {
  std::error_code ec;
  std::string prefix = sibling_prefix(folder);
  // Paths are collected first so that the directory is not changed while it is being iterated.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(folder.parent_path(), ec)) {
    std::string name = entry.path().filename().string();
    if (name == prefix + "previous" || name.starts_with(prefix + "new-"))
      left.push_back(entry.path());
  }
  for (const auto& path : left) fs::remove_all(path, ec);
}

}  // namespace fw::plugins
