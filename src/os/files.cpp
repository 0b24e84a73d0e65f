#include "os/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>

#include "os/fd.hpp"

namespace corvane::os {

namespace fs = std::filesystem;

constexpr int kMaxLinkHops = 40;  // the system's own limit for a path

std::string os_error_text(int error_number) {
  return std::system_category().message(error_number) + " (os error " +
         std::to_string(error_number) + ")";
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(os_error_text(errno));
  std::string out;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error_text(errno));
    if (n == 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

namespace {

std::unexpected<std::string> failed(int error_number) {
  return std::unexpected(os_error_text(error_number));
}

// A name of our own beside the target. O_EXCL, so a file left by a crashed
// run with the same process id is never written through; mode 0666 lets the
// umask decide, as for a file created in place.
std::expected<std::pair<UniqueFd, fs::path>, int> create_temporary(const fs::path& path) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path temp = path;
    temp += "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd) return std::pair{std::move(fd), std::move(temp)};
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The file that `path` names: symbolic links followed to the last target,
// which need not exist yet. Replacing that file keeps the links pointing at
// it.
std::expected<fs::path, int> link_target(const fs::path& path) {
  fs::path current = path;
  for (int hops = 0; hops < kMaxLinkHops; ++hops) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return current;
      return std::unexpected(errno);
    }
    if (!S_ISLNK(st.st_mode)) return current;
    std::error_code ec;
    fs::path target = fs::read_symlink(current, ec);
    if (ec) return std::unexpected(ec.value());
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return std::unexpected(ELOOP);
}

// The permission bits to give the new file: those of the file it replaces,
// which must be one that could be written in place. A file without any write
// bit counts as read-only even for a user whom the system would let write
// (root): the user marked it so.
std::expected<std::optional<mode_t>, int> replaceable_mode(const fs::path& target) {
  struct stat st;
  if (::stat(target.c_str(), &st) != 0)
    return errno == ENOENT ? std::expected<std::optional<mode_t>, int>(std::nullopt)
                           : std::unexpected(errno);
  UniqueFd probe(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!probe) return std::unexpected(errno);
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return std::unexpected(EACCES);
  return std::optional<mode_t>(st.st_mode & 07777);
}

}  // namespace

std::expected<void, std::string> replace_file(const fs::path& link, std::string_view text) {
  auto target = link_target(link);
  if (!target) return failed(target.error());
  const fs::path& path = *target;
  auto mode = replaceable_mode(path);
  if (!mode) return failed(mode.error());
  auto temp = create_temporary(path);
  if (!temp) return failed(temp.error());
  auto& [fd, temp_path] = *temp;
  auto give_up = [&](int error_number) {
    fd.reset();
    ::unlink(temp_path.c_str());
    return failed(error_number);
  };
  if (!write_all(fd.get(), text)) return give_up(errno);
  if (*mode && ::fchmod(fd.get(), **mode) != 0) return give_up(errno);
  // The content must be on the disk before the name points at it, or a power
  // cut could leave an empty file under the old name.
  if (::fsync(fd.get()) != 0) return give_up(errno);
  if (fd.close() != 0) return give_up(errno);
  if (::rename(temp_path.c_str(), path.c_str()) != 0) return give_up(errno);
  // Make the rename itself durable; the content is already safe either way.
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir_fd)
    (void)::fsync(dir_fd.get());
  return {};
}

}  // namespace corvane::os
