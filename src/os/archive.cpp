/*
 * Unpacks a tar archive, gzip-compressed or plain, from a file or from memory into an existing
 * folder. Both entry points open the target, set up a libarchive reader and pass the two to
 * extract, which checks each entry's name, type and declared size before writing anything for it.
 * Folders are walked one component at a time from the target's descriptor, never by a joined path.
 * The first error ends the run, and entries unpacked before it stay on disk.
 */
#include "os/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "os/fd.hpp"
#include "os/files.hpp"
#include "os/utf8.hpp"

namespace corvane::os {

namespace {

using Archive = std::unique_ptr<archive, decltype(&archive_read_free)>;

std::unexpected<ExtractError> unpack_error(std::string text) {
  return std::unexpected(ExtractError{ExtractError::Stage::unpack, valid_utf8(text)});
}

std::string quoted(std::string_view name) {
  return "\"" + valid_utf8(name) + "\"";
}

// Every path below the target is resolved by the kernel without leaving the
// starting folder and without following a symbolic link at any step.
int open_beneath(int dir, const std::string& name, uint64_t flags, uint64_t mode = 0) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  // openat2 refuses a nonzero mode unless the flags create a file, which is why mode defaults to
  // 0.
  how.mode = mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
    // Only an interrupted call is repeated; any other failure returns -1 with errno left for the
    // caller.
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

// The components of an entry's name, or an error text for a name that could
// reach outside the target.
std::expected<std::vector<std::string>, std::string> split_name(std::string_view name) {
  if (name.empty()) return std::unexpected("an entry has no name");
  if (name.front() == '/')
    return std::unexpected("the entry " + quoted(name) + " has an absolute name");
  std::vector<std::string> parts;
  size_t start = 0;
  // The bound includes name.size() so that the last component is handled like the others.
  // "./a//b/" gives "a" and "b", "./" gives an empty list, and "a/../b" is refused.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..")
      return std::unexpected("the entry " + quoted(name) + " leads out of its folder");
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// Opens (making what is missing) the folders `parts[0..count)` below `root`.
std::expected<UniqueFd, int> open_folders(int root, const std::vector<std::string>& parts,
                                          size_t count, mode_t last_mode) {
  // Works on a duplicate, so the caller keeps its root open. With count 0 the duplicate itself is
  // the answer.
  UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current) return std::unexpected(errno);
  for (size_t i = 0; i < count; ++i) {
    // Only the last folder gets last_mode: for a/b/c with count 3, a and b are made with 0755.
    mode_t mode = i + 1 == count ? last_mode : 0755;
    // EEXIST is accepted whatever holds the name, because the open below fails on anything but a
    // real folder. A folder that already exists keeps its mode.
    if (::mkdirat(current.get(), parts[i].c_str(), mode) != 0 && errno != EEXIST) {
      return std::unexpected(errno);
    }
    UniqueFd next(open_beneath(current.get(), parts[i], O_PATH | O_DIRECTORY));
    if (!next) return std::unexpected(errno);
    current = std::move(next);
  }
  return current;
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // write may take fewer bytes than asked, so the rest is sent in the next round.
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string reader_error(archive* a) {
  const char* text = archive_error_string(a);
  return text && *text ? text : "the archive cannot be read";
}

std::expected<void, ExtractError> extract(archive* a, int root, const ExtractLimits& limits) {
  uint64_t entries = 0;
  uint64_t total = 0;
  std::vector<char> buffer(32 * 1024);
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) return {};
    // A warning still comes with a usable entry, so only codes worse than ARCHIVE_WARN stop the
    // run.
    if (rc < ARCHIVE_WARN) return unpack_error(reader_error(a));
    // Counts every header, including folders and the skipped top. With a limit of 2, the third
    // header fails.
    if (++entries > limits.max_entries) {
      return unpack_error("the archive holds more than " + std::to_string(limits.max_entries) +
                          " entries");
    }

    const char* raw_name = archive_entry_pathname(entry);
    // A missing name becomes an empty one, which split_name refuses.
    std::string_view name = raw_name ? raw_name : "";
    auto parts = split_name(name);
    if (!parts) return unpack_error(parts.error());

    auto type = archive_entry_filetype(entry);
    // A hard link can carry the type of a regular file, so it is tested apart from the symbolic
    // link type.
    if (archive_entry_hardlink(entry) || type == AE_IFLNK) {
      return unpack_error("the entry " + quoted(name) + " is a link");
    }
    // Only the permission bits: set-id and sticky bits are never carried over.
    mode_t mode = archive_entry_perm(entry) & 0777;

    if (type == AE_IFDIR) {
      if (parts->empty()) continue;  // the archive's own top, "./"
      // The owner's bits are added so that later entries can be created inside: a folder stored as
      // 0555 is made with 0755.
      auto folder = open_folders(root, *parts, parts->size(), mode | 0700);
      if (!folder) return unpack_error(quoted(name) + ": " + os_error_text(folder.error()));
      continue;
    }
    if (type != AE_IFREG) {
      return unpack_error("the entry " + quoted(name) + " is neither a file nor a folder");
    }
    if (parts->empty()) return unpack_error("a file entry has no name");

    // Refuses early, before the file is created. total never passes the limit, so the subtraction
    // cannot wrap: with a limit of 100 and 70 bytes written, an entry declaring 31 is refused. An
    // entry without a declared size is left to the count in the read loop.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
        static_cast<uint64_t>(archive_entry_size(entry)) > limits.max_total_bytes - total) {
      return unpack_error("the archive unpacks to more than " +
                          std::to_string(limits.max_total_bytes) + " bytes");
    }
    // The subtraction is sound because an empty list was turned away above.
    auto folder = open_folders(root, *parts, parts->size() - 1, 0755);
    if (!folder) return unpack_error(quoted(name) + ": " + os_error_text(folder.error()));
    // O_EXCL makes the open fail when the name exists, so neither a file already in the target nor
    // an earlier entry of the same name is overwritten. A read-only mode such as 0444 does not
    // hinder the writes, since it applies to later opens.
    UniqueFd file(open_beneath(folder->get(), parts->back(), O_WRONLY | O_CREAT | O_EXCL, mode));
    if (!file) return unpack_error(quoted(name) + ": " + os_error_text(errno));
    for (;;) {
      la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) return unpack_error(reader_error(a));
      // Counted as decompressed, so a small archive that inflates without end
      // stops here whatever its headers claim.
      if (static_cast<uint64_t>(n) > limits.max_total_bytes - total) {
        return unpack_error("the archive unpacks to more than " +
                            std::to_string(limits.max_total_bytes) + " bytes");
      }
      total += static_cast<uint64_t>(n);
      if (!write_all(file.get(), buffer.data(), static_cast<size_t>(n))) {
        return unpack_error(quoted(name) + ": " + os_error_text(errno));
      }
    }
    // Closed by hand because a delayed write error may only show up here.
    if (file.close() != 0) return unpack_error(quoted(name) + ": " + os_error_text(errno));
  }
}

std::expected<Archive, ExtractError> new_reader() {
  Archive a(archive_read_new(), archive_read_free);
  if (!a) return unpack_error("out of memory");
  // Only gzip and tar are enabled, so another format, such as zip, ends in a reader error.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  return a;
}

std::expected<UniqueFd, ExtractError> open_target(const std::filesystem::path& target) {
  // O_PATH is enough for a descriptor that only serves as the start of relative calls. The target
  // must exist, and may itself be a symbolic link to a folder, as this open follows it.
  UniqueFd root(::open(target.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::unexpected(ExtractError{ExtractError::Stage::open, os_error_text(errno)});
  return root;
}

}  // namespace

std::expected<void, ExtractError> extract_archive_file(const std::filesystem::path& archive_path,
                                                       const std::filesystem::path& target,
                                                       const ExtractLimits& limits) {
  // libarchive does not close a descriptor it was given. input is declared before the reader, so
  // it is still open when the reader is freed.
  UniqueFd input(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input) return std::unexpected(ExtractError{ExtractError::Stage::open, os_error_text(errno)});
  auto root = open_target(target);
  if (!root) return std::unexpected(root.error());
  auto a = new_reader();
  if (!a) return std::unexpected(a.error());
  if (archive_read_open_fd(a->get(), input.get(), 32 * 1024) != ARCHIVE_OK) {
    return unpack_error(reader_error(a->get()));
  }
  return extract(a->get(), root->get(), limits);
}

std::expected<void, ExtractError> extract_archive_memory(std::string_view bytes,
                                                         const std::filesystem::path& target,
                                                         const ExtractLimits& limits) {
  auto root = open_target(target);
  if (!root) return std::unexpected(root.error());
  auto a = new_reader();
  if (!a) return std::unexpected(a.error());
  // The reader works on the caller's bytes in place, so they must stay unchanged until extract
  // returns.
  if (archive_read_open_memory(a->get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return unpack_error(reader_error(a->get()));
  }
  return extract(a->get(), root->get(), limits);
}

}  // namespace corvane::os
