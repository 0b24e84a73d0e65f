/*
 * Checks under which path a download is saved when the proposed name is taken, missing or
 * unusable. Most tests run a whole download through the backend and compare the final destination.
 * The test of two simultaneous downloads hands events to the handler itself, because it needs both
 * requests open before either has finished.
 */
#include <gtest/gtest.h>

#include "app/downloads/downloads.hpp"
#include "support/env.hpp"
#include "support/harness.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::TempEnv;

class DownloadsTest : public ::testing::Test {
 protected:
  // The downloads below come from the messaging view, so that module has to be open first.
  DownloadsTest() {
    EXPECT_TRUE(harness.call("main", "open_module", {{"module", "messaging"}, {"top", 44}}));
    fs::create_directories(downloads());
  }
  fs::path downloads() const { return env.home() / "Downloads"; }
  // A download as WebKit proposes it: the server's name in the Downloads
  // folder.
  std::optional<fs::path> download(const std::string& name, const std::string& url,
                                   bool success = true) {
    // An empty name becomes an empty path; joined to the folder it would have proposed the folder
    // itself.
    return harness.backend().download("module-messaging", url,
                                      name.empty() ? fs::path() : downloads() / name, success);
  }

  TempEnv env;
  Harness harness;
};

TEST_F(DownloadsTest, ANameThatIsTakenInAnyWayGetsTheNextFreeNumber) {
  testing::write_file(downloads() / "report.pdf", "mine");
  testing::write_file(downloads() / "report (1).pdf", "mine too");
  fs::create_directory(downloads() / "photos.zip");
  // The link's target doesn't exist, so a check that follows links would call the name free, and
  // saving would then create the file `nowhere` through the link.
  fs::create_symlink(env.root() / "nowhere", downloads() / "notes.txt");
  testing::write_file(downloads() / ".profile", "keep");
  testing::write_file(downloads() / "archive.tar.gz", "keep");

  struct Case {
    std::string proposed;
    std::string url;
    std::string saved;
  };
  // The number goes before the last extension only, and a name like ".profile" counts as having
  // none. "report (1).pdf" is taken too, so the count goes on to 2. The last two cases fall back
  // to the URL: one that ends in a slash gives "download", and an encoded slash stays encoded, so
  // it can't form a subfolder.
  const Case cases[] = {
      {"fresh.pdf", "https://m.example/a", "fresh.pdf"},
      {"report.pdf", "https://m.example/a", "report (2).pdf"},
      {"photos.zip", "https://m.example/a", "photos (1).zip"},  // a folder
      {"notes.txt", "https://m.example/a", "notes (1).txt"},    // a dangling link
      {".profile", "https://m.example/a", ".profile (1)"},
      {"archive.tar.gz", "https://m.example/a", "archive.tar (1).gz"},
      {"", "https://m.example/files/", "download"},
      {"..", "https://m.example/files/x%2Fy.bin", "x%2Fy.bin"},
  };
  for (const auto& c : cases) {
    auto saved = download(c.proposed, c.url);
    ASSERT_TRUE(saved) << c.proposed;
    EXPECT_EQ(*saved, downloads() / c.saved) << c.proposed;
  }
  // What was there is untouched.
  EXPECT_EQ(testing::read_file(downloads() / "report.pdf"), "mine");
  EXPECT_TRUE(fs::is_symlink(downloads() / "notes.txt"));
  EXPECT_FALSE(fs::exists(env.root() / "nowhere"));
  EXPECT_TRUE(fs::is_directory(downloads() / "photos.zip"));
}

TEST_F(DownloadsTest, TwoDownloadsOfOneNameAtOnceGetDifferentNames) {
  auto view = harness.app().webview("module-messaging");
  ASSERT_TRUE(view);
  using Kind = fw::DownloadEvent::Kind;
  fw::DownloadEvent first{Kind::Requested, "https://m.example/r", downloads() / "report.pdf"};
  fw::DownloadEvent second = first;
  // Neither request has written a file yet, so a look at the disk alone would give both the same
  // name. Names already handed out have to be remembered until their download ends.
  harness.backend().sync([&] {
    EXPECT_TRUE(downloads::on_download(harness.app(), *view, first));
    EXPECT_TRUE(downloads::on_download(harness.app(), *view, second));
  });
  EXPECT_EQ(first.destination, downloads() / "report.pdf");
  EXPECT_EQ(second.destination, downloads() / "report (1).pdf");

  // The first one ends without having written a file: its name is free again.
  fw::DownloadEvent failed{Kind::Finished, first.url, first.destination, first.destination, false};
  fw::DownloadEvent third{Kind::Requested, "https://m.example/r", downloads() / "report.pdf"};
  // The end of the first download comes before the third request, since that event is what
  // releases "report.pdf".
  harness.backend().sync([&] {
    downloads::on_download(harness.app(), *view, failed);
    EXPECT_TRUE(downloads::on_download(harness.app(), *view, third));
  });
  EXPECT_EQ(third.destination, downloads() / "report.pdf");
}

TEST_F(DownloadsTest, TheDownloadsFolderIsMadeWhenMissingAndFollowsTheUserDirs) {
  fs::remove_all(downloads());
  EXPECT_EQ(download("a.txt", "https://m.example/a"), downloads() / "a.txt");
  EXPECT_TRUE(fs::is_directory(downloads()));

  // The setting is read for each download, without a restart. "a.txt" gets no number, because the
  // first one went to the other folder.
  testing::write_file(env.root() / "config" / "user-dirs.dirs",
                      "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  EXPECT_EQ(download("a.txt", "https://m.example/a"), env.home() / "Fetched" / "a.txt");
}

TEST_F(DownloadsTest, WithoutAKnownDownloadsFolderTheProposedDestinationStays) {
  // Without HOME no folder can be worked out; the helper still builds the old path, so the
  // destination must come back as proposed.
  env.set("HOME", std::nullopt);
  EXPECT_EQ(download("report.pdf", "https://m.example/a"), downloads() / "report.pdf");
}

}  // namespace
}  // namespace corvane
