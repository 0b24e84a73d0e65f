#include "app/downloads/downloads.hpp"

#include <mutex>
#include <set>
#include <system_error>

#include "app/downloads/names.hpp"
#include "app/notify/notices.hpp"

namespace corvane::downloads {

namespace fs = std::filesystem;

namespace {

// The destinations handed to downloads that have not finished: their files
// may not exist yet. Loop thread, but cheap to guard.
struct InProgress {
  std::mutex mutex;
  std::set<fs::path> paths;
};

InProgress& in_progress() {
  static InProgress state;
  return state;
}

// Anything under the name, a link (dangling or not) included; an entry whose
// status cannot be read counts as there too.
bool exists_without_following(const fs::path& path) {
  std::error_code ec;
  fs::file_status status = fs::symlink_status(path, ec);
  if (ec) return ec != std::errc::no_such_file_or_directory;
  return status.type() != fs::file_type::not_found;
}

}  // namespace

bool on_download(const fw::App& app, fw::Webview&, fw::DownloadEvent& event) {
  auto& state = in_progress();
  if (event.kind == fw::DownloadEvent::Kind::Finished) {
    std::lock_guard g(state.mutex);
    state.paths.erase(event.destination);
    if (event.path) state.paths.erase(*event.path);
    if (auto notice = download_notice(event))
      notifications::notify(app, notice->title, notice->body);
    return true;
  }
  std::string name = download_name(event.destination, event.url);
  auto dir = app.paths().download_dir();
  if (!dir) return true;
  std::error_code ec;
  fs::create_directories(*dir, ec);

  std::lock_guard g(state.mutex);
  auto taken = [&](const std::string& candidate) {
    fs::path path = *dir / candidate;
    return state.paths.contains(path) || exists_without_following(path);
  };
  auto chosen = free_name(name, taken, kNameLimit);
  if (!chosen) return false;
  event.destination = *dir / *chosen;
  state.paths.insert(event.destination);
  return true;
}

std::optional<Notice> download_notice(const fw::DownloadEvent& finished) {
  if (!finished.success) return Notice{"Download failed", "The file couldn't be saved."};
  if (!finished.path) return std::nullopt;
  std::string name = finished.path->filename().string();
  if (name.empty() || !valid_text(name)) name = "The file";
  return Notice{"Saved to Downloads", std::move(name)};
}

}  // namespace corvane::downloads
