/*
 * Tests how a download gets its file name and which notice its end produces. The tables follow a
 * name from the proposal or the address, through split_name and numbered_name, to the first one
 * that free_name finds untaken. The taken names come from a set in the test, and the notices are
 * built from event values filled in by hand.
 */
#include <gtest/gtest.h>

#include "app/downloads/downloads.hpp"
#include "app/downloads/names.hpp"

namespace corvane::downloads {
namespace {

TEST(DownloadNames, TheNameComesFromTheProposalThenTheAddressThenDownload) {
  struct Case {
    const char* proposed;
    const char* url;
    const char* name;
  };
  // A proposal that ends in a slash, in a dot folder or in bytes that aren't UTF-8 gives way to
  // the address. There only the last part of the path counts, without query or fragment, and
  // escapes are not decoded: a%20b.txt keeps its %20.
  const Case cases[] = {
      {"/home/u/Downloads/report.pdf", "https://site.example/get?id=1", "report.pdf"},
      {"", "https://site.example/files/report.pdf?x=1#top", "report.pdf"},
      {"/home/u/Downloads/", "https://site.example/files/a%20b.txt", "a%20b.txt"},
      {"", "https://site.example/files/", "download"},
      {"", "https://site.example", "download"},
      {"", "https://site.example?file=x.pdf", "download"},
      {"", "data:text/plain,hello", "download"},
      {"", "blob:https://site.example/0c6e-11", "download"},
      // Names of folders are no names for a file.
      {"/home/u/Downloads/..", "https://site.example/x/y.zip", "y.zip"},
      {"/home/u/Downloads/.", "https://site.example/..", "download"},
      {"/home/u/Downloads/bad\xff.bin", "https://site.example/ok.bin", "ok.bin"},
      {"", "https://site.example/bad%FF\xc3", "download"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_name(c.proposed, c.url), c.name) << c.url;
}

TEST(DownloadNames, NumberedNamesKeepTheLastExtension) {
  struct Case {
    const char* name;
    const char* first;
  };
  // The number goes before the last dot, but a leading dot starts no extension: .profile becomes
  // ".profile (1)", while the empty extension of "notes." keeps its dot.
  const Case cases[] = {
      {"report.pdf", "report (1).pdf"},
      {"archive.tar.gz", "archive.tar (1).gz"},
      {".profile", ".profile (1)"},
      {"notes.", "notes (1)."},
      {"README", "README (1)"},
      {"download", "download (1)"},
      {"..", ".. (1)"},
      {"a b.c d", "a b (1).c d"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_name(split_name(c.name), 1), c.first) << c.name;
  EXPECT_EQ(numbered_name(split_name("report.pdf"), 12), "report (12).pdf");
}

TEST(DownloadNames, TheFirstFreeNameIsChosenAndNoneWhenAllAreTaken) {
  std::set<std::string> taken{"report.pdf", "report (1).pdf", "report (3).pdf"};
  auto is_taken = [&](const std::string& n) { return taken.contains(n); };
  EXPECT_EQ(free_name("other.pdf", is_taken, 999), "other.pdf");
  EXPECT_EQ(free_name("report.pdf", is_taken, 999), "report (2).pdf");
  // The last argument is the highest number tried. With 1, only report.pdf and report (1).pdf are
  // candidates, and both are taken.
  EXPECT_EQ(free_name("report.pdf", is_taken, 1), std::nullopt);
}

TEST(DownloadNames, ValidTextIsWellFormedUtf8) {
  EXPECT_TRUE(valid_text("plain"));
  EXPECT_TRUE(valid_text("Größe € 😀"));
  // In order: a byte UTF-8 never uses, two cut sequences, an overlong slash, a surrogate, and a
  // code point above U+10FFFF.
  for (const char* bad :
       {"\xff", "\xc3", "\xe2\x82", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"})
    EXPECT_FALSE(valid_text(bad)) << bad;
}

TEST(DownloadNotices, SavedFailedOrNothing) {
  using Kind = fw::DownloadEvent::Kind;
  struct Case {
    std::optional<std::filesystem::path> path;
    bool success;
    std::optional<std::pair<std::string, std::string>> notice;
  };
  // A success without a path gives no notice, while a failure gives one with or without a path. A
  // name that is empty or not UTF-8 is shown as "The file".
  const Case cases[] = {
      {"/home/u/Downloads/report (1).pdf", true, {{"Saved to Downloads", "report (1).pdf"}}},
      {"/home/u/Downloads/bad\xff.bin", true, {{"Saved to Downloads", "The file"}}},
      {"/home/u/Downloads/", true, {{"Saved to Downloads", "The file"}}},
      {std::nullopt, true, std::nullopt},
      {"/home/u/Downloads/report.pdf", false, {{"Download failed", "The file couldn't be saved."}}},
      {std::nullopt, false, {{"Download failed", "The file couldn't be saved."}}},
  };
  for (const auto& c : cases) {
    fw::DownloadEvent event{Kind::Finished, "https://x.example/f", "", c.path, c.success};
    auto notice = download_notice(event);
    // This has to stop the test on a mismatch, because the block below dereferences c.notice
    // whenever notice is set.
    ASSERT_EQ(notice.has_value(), c.notice.has_value());
    if (notice) {
      EXPECT_EQ(notice->title, c.notice->first);
      EXPECT_EQ(notice->body, c.notice->second);
    }
  }
}

}  // namespace
}  // namespace corvane::downloads
