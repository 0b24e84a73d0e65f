/*
 * Builds small tar archives in memory with libarchive and checks what the extraction functions
 * make of them in a real folder. make_archive turns a list of Entry values into bytes, and the
 * Extract fixture supplies a target folder and, beside it, an outside folder with one planted
 * file. The hostile cases check that the call fails with the expected text and that nothing new
 * appears outside the target. Tests that unpack several archives empty and recreate the target
 * before each one, because the target must exist before the call and leftover files could clash
 * with the next archive.
 */
#include "os/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/env.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// One archive member as a test describes it. The defaults make a regular file with mode 0644, so a
// case names only what differs. An empty link field means no link; a hard link keeps the regular
// type and is set apart by its hardlink field alone.
struct Entry {
  std::string name;
  mode_t type = AE_IFREG;
  mode_t perm = 0644;
  std::string data;
  std::string symlink;
  std::string hardlink;
};

// The write callback of libarchive. The out pointer is the one given to archive_write_open, here
// the string that make_archive returns. Returning the full size tells libarchive that the whole
// block was taken.
la_ssize_t append(archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

// A tar archive, gzip-compressed unless told otherwise, written by libarchive.
std::string make_archive(const std::vector<Entry>& entries, bool gzip = true) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (gzip) archive_write_add_filter_gzip(a);
  // Turns off the padding of the last block. The cut-short case needs this: 50,000 equal bytes
  // compress to very little, so half of an archive padded to a full block could still hold the
  // whole stream.
  archive_write_set_bytes_in_last_block(a, 1);
  EXPECT_EQ(archive_write_open(a, &out, nullptr, append, nullptr), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    if (!e.symlink.empty()) archive_entry_set_symlink(entry, e.symlink.c_str());
    if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    // The size has to be set before the header is written, and it must match the data that
    // follows. Folders, links, FIFOs and devices have no body and declare 0.
    archive_entry_set_size(entry, e.type == AE_IFREG && e.hardlink.empty()
                                      ? static_cast<la_int64_t>(e.data.size())
                                      : 0);
    // A name that is not UTF-8 gets a warning from the pax writer, and is kept.
    EXPECT_GE(archive_write_header(a, entry), ARCHIVE_WARN) << e.name;
    if (!e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // The last compressed bytes and the end of the archive reach the string only on closing, so out
  // is incomplete before this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// The outside folder is a sibling of the target, so a name such as ../outside/x leads to a real,
// writable place. A refusal is then the extractor's doing and not the result of a missing path.
class Extract : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(target());
    fs::create_directories(outside());
    testing::write_file(outside() / "victim", "original");
  }
  fs::path target() const { return env_.root() / "box" / "target"; }
  fs::path outside() const { return env_.root() / "box" / "outside"; }
  // Everything below the temporary root except the target folder and the
  // one file planted outside it.
  std::vector<fs::path> written_outside() const {
    std::vector<fs::path> found;
    // The iterator does not descend through links to folders, so a link left in the target cannot
    // lead the walk elsewhere.
    for (auto& e : fs::recursive_directory_iterator(env_.root() / "box")) {
      auto p = e.path();
      if (p == target() || p == outside() || p == outside() / "victim") continue;
      // The added slash matters: without it a sibling such as box/target2 would count as lying
      // inside the target.
      if (p.native().starts_with(target().native() + "/")) continue;
      found.push_back(p);
    }
    return found;
  }

  testing::TempEnv env_;
};

// Sends one archive through both entry points and expects the same tree. The folders top/deep and
// top/deep/er have no entries of their own, so they must be made on the way, and ./top/./empty
// must arrive as top/empty.
TEST_F(Extract, UnpacksFoldersAndFilesFromMemoryAndFromAFile) {
  std::string big(100'000, 'z');
  auto bytes = make_archive({
      {.name = "top/", .type = AE_IFDIR, .perm = 0755},
      {.name = "top/run", .perm = 0755, .data = "#!/bin/sh\n"},
      {.name = "top/deep/er/file.txt", .data = big},  // parents without entries
      {.name = "./top/./empty", .data = ""},
      {.name = "top/sub/", .type = AE_IFDIR, .perm = 0700},
  });
  for (bool from_file : {false, true}) {
    SCOPED_TRACE(from_file ? "file" : "memory");
    fs::remove_all(target());
    fs::create_directories(target());
    std::expected<void, os::ExtractError> result;
    if (from_file) {
      testing::write_file(env_.root() / "a.tar.gz", bytes);
      result = os::extract_archive_file(env_.root() / "a.tar.gz", target());
    } else {
      result = os::extract_archive_memory(bytes, target());
    }
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(testing::read_file(target() / "top/run"), "#!/bin/sh\n");
    EXPECT_EQ(testing::read_file(target() / "top/deep/er/file.txt"), big);
    EXPECT_TRUE(fs::is_regular_file(target() / "top/empty"));
    EXPECT_TRUE(fs::is_directory(target() / "top/sub"));
    // Asks whether the running user may execute the file, so the check does not depend on the
    // exact mode bits that the umask leaves.
    EXPECT_EQ(::access((target() / "top/run").c_str(), X_OK), 0);
  }
}

// The call is the same as for a compressed archive, so the extractor has to tell the two apart by
// their bytes.
TEST_F(Extract, ReadsAPlainTarToo) {
  auto bytes = make_archive({{.name = "a", .data = "x"}}, /*gzip=*/false);
  ASSERT_TRUE(os::extract_archive_memory(bytes, target()).has_value());
  EXPECT_EQ(testing::read_file(target() / "a"), "x");
}

TEST_F(Extract, RefusesEntriesThatCouldReachOutsideOrAreNotPlainFiles) {
  std::string absolute = (outside() / "abs").string();
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::string text;  // part of the error
  };
  // The second name starts inside the target: a goes down one level and the two .. go up two, so
  // it would end in outside/x. The last two cases never leave the target; there the entries clash
  // with each other.
  const Case cases[] = {
      {"parent name", {{.name = "../outside/x", .data = "x"}}, "leads out of its folder"},
      {"parent inside", {{.name = "a/../../outside/x", .data = "x"}}, "leads out of its folder"},
      {"absolute name", {{.name = absolute, .data = "x"}}, "has an absolute name"},
      {"link then a file through it",
       {{.name = "l", .type = AE_IFLNK, .perm = 0777, .symlink = outside().string()},
        {.name = "l/x", .data = "x"}},
       "is a link"},
      {"hard link to a file outside",
       {{.name = "h", .hardlink = (outside() / "victim").string()}},
       "is a link"},
      {"hard link by a relative name",
       {{.name = "h", .hardlink = "../outside/victim"}},
       "is a link"},
      {"FIFO", {{.name = "f", .type = AE_IFIFO}}, "neither a file nor a folder"},
      {"device", {{.name = "d", .type = AE_IFCHR}}, "neither a file nor a folder"},
      {"same file twice", {{.name = "a", .data = "1"}, {.name = "a", .data = "2"}}, "File exists"},
      {"a file where a folder must be",
       {{.name = "a", .data = "1"}, {.name = "a/b", .data = "2"}},
       "\"a/b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(target());
    fs::create_directories(target());
    auto result = os::extract_archive_memory(make_archive(c.entries), target());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().stage, os::ExtractError::Stage::unpack);
    EXPECT_NE(result.error().text.find(c.text), std::string::npos) << result.error().text;
    // Comparing with an empty list, rather than asking for empty(), makes a failure print the
    // paths that were found.
    EXPECT_EQ(written_outside(), std::vector<fs::path>{});
    // written_outside skips this file, so its contents need their own check: a write through a
    // link would change it without adding a path.
    EXPECT_EQ(testing::read_file(outside() / "victim"), "original");
  }
}

// The archive itself is harmless: planted/x is a plain relative name and no entry is a link. The
// refusal must therefore come from what lies on disk, since following the link would put x into
// the outside folder.
TEST_F(Extract, NeverFollowsALinkAlreadyInTheTarget) {
  // A link planted by someone else between the folder's making and the unpack.
  fs::create_directory_symlink(outside(), target() / "planted");
  auto result =
      os::extract_archive_memory(make_archive({{.name = "planted/x", .data = "x"}}), target());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(written_outside(), std::vector<fs::path>{});
}

TEST_F(Extract, DropsSetIdAndStickyBits) {
  auto bytes = make_archive({
      {.name = "suid", .perm = 04755, .data = "x"},
      {.name = "sgid", .perm = 02755, .data = "x"},
      {.name = "sticky/", .type = AE_IFDIR, .perm = 01777},
  });
  ASSERT_TRUE(os::extract_archive_memory(bytes, target()).has_value());
  for (const char* name : {"suid", "sgid", "sticky"}) {
    struct stat st {};
    ASSERT_EQ(::stat((target() / name).c_str(), &st), 0) << name;
    // Only the three special bits are compared, because the umask may change the others.
    EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID | S_ISVTX), 0u) << name;
  }
  struct stat st {};
  ASSERT_EQ(::stat((target() / "suid").c_str(), &st), 0);
  // Guards against clearing too much: the owner's execute bit of 04755 must survive.
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
}

// Both limits are inclusive: exactly 1,048,576 bytes in exactly 5 entries pass, while a sixth
// entry or a larger total is refused.
TEST_F(Extract, StopsAtTheSizeAndEntryLimits) {
  os::ExtractLimits limits{.max_total_bytes = 1 << 20, .max_entries = 5};
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::string text;
  };
  // In the second case each file has 614,400 bytes and would fit alone, but together they make
  // 1,228,800. The size limit therefore has to run over the whole archive and not start again for
  // each file.
  const Case cases[] = {
      // 16 MiB of zeros: a few KiB compressed.
      {"bomb", {{.name = "zeros", .data = std::string(16 << 20, '\0')}}, "more than 1048576 bytes"},
      {"many files within the size",
       {{.name = "a", .data = std::string(600 << 10, 'a')},
        {.name = "b", .data = std::string(600 << 10, 'b')}},
       "more than 1048576 bytes"},
      {"entries",
       {{.name = "1"}, {.name = "2"}, {.name = "3"}, {.name = "4"}, {.name = "5"}, {.name = "6"}},
       "more than 5 entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(target());
    fs::create_directories(target());
    auto bytes = make_archive(c.entries);
    auto result = os::extract_archive_memory(bytes, target(), limits);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().text.find(c.text), std::string::npos) << result.error().text;
  }
  // Exactly at the limits is fine.
  auto at_limit = make_archive({{.name = "a", .data = std::string(1 << 20, 'a')},
                                {.name = "2"},
                                {.name = "3"},
                                {.name = "4"},
                                {.name = "5"}});
  // The entries case above also uses the names 2 to 5, so files left from it could make this
  // archive fail.
  fs::remove_all(target());
  fs::create_directories(target());
  EXPECT_TRUE(os::extract_archive_memory(at_limit, target(), limits).has_value());
}

// Separates two stages of failure: bytes that are not a whole archive fail while unpacking, and a
// missing archive file or target folder fails while opening. Empty input is an error too, not an
// archive without entries.
TEST_F(Extract, ReportsBrokenInputAndMissingFilesByStage) {
  auto good = make_archive({{.name = "a", .data = std::string(50'000, 'q')}});
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"not an archive", "hello, this is text"},
      {"cut short", good.substr(0, good.size() / 2)},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(target());
    fs::create_directories(target());
    auto result = os::extract_archive_memory(c.bytes, target());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().stage, os::ExtractError::Stage::unpack);
    EXPECT_FALSE(result.error().text.empty());
  }

  auto missing = os::extract_archive_file(env_.root() / "none.tar.gz", target());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().stage, os::ExtractError::Stage::open);
  // The message carries the system's error number; 2 is ENOENT, no such file or folder.
  EXPECT_NE(missing.error().text.find("(os error 2)"), std::string::npos);
  // The archive is the intact one, so only the missing folder can be the cause. The extractor does
  // not create its target.
  auto no_target = os::extract_archive_memory(good, env_.root() / "no-such-folder");
  ASSERT_FALSE(no_target.has_value());
  EXPECT_EQ(no_target.error().stage, os::ExtractError::Stage::open);
}

// The byte FF cannot occur in UTF-8. The error quotes the name with that byte replaced by U+FFFD,
// which is EF BF BD in UTF-8, and leaves the rest as it was.
TEST_F(Extract, ShowsANameThatIsNotUtf8AsValidText) {
  auto result =
      os::extract_archive_memory(make_archive({{.name = "\xFF/../x", .data = "x"}}), target());
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().text.find("\"\xEF\xBF\xBD/../x\""), std::string::npos)
      << result.error().text;
}

}  // namespace
}  // namespace corvane
