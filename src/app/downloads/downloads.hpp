#pragma once

#include <optional>
#include <string>

#include "fw/app.hpp"

namespace corvane::downloads {

// Numbered names tried before a download is refused; past the usual 999 so
// that a crowded folder still gets a name.
inline constexpr unsigned kNameLimit = 100000;

// The download handler of the module views; loop thread. Requested: the
// destination becomes a free name in the Downloads folder (a dangling link
// or any other entry counts as taken, and so does a name handed to a
// download still in progress); when the folder is unknown the proposed
// destination stays. Finished: the name is free for others again. Answers
// false only when no free name is left, so that nothing is overwritten.
bool on_download(const fw::App& app, fw::Webview& view, fw::DownloadEvent& event);

// The notice for a finished download: "Saved to Downloads" with the file's
// name (or "The file"), "Download failed" for a failure, none for a success
// without a final path. Pure.
struct Notice {
  std::string title;
  std::string body;
};
std::optional<Notice> download_notice(const fw::DownloadEvent& finished);

}  // namespace corvane::downloads
