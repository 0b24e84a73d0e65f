#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fw/plugin.hpp"
#include "fw/result.hpp"

namespace fw::plugins {

// Whether `url` may be opened under the URL patterns of the granting
// permissions ("https://*", "mailto:*", ...; each matched against the whole
// address). An address with blanks or control characters never may. Pure.
bool opener_allows(const std::vector<std::string>& scope, std::string_view url);

// The opener plug-in, "plugin:opener|<command>":
//   open_url {url}: opens the address with the desktop's default handler, when
//     the scope that the page's grant carries admits it;
//   reveal_item_in_dir {path}: shows an existing file or folder (absolute
//     path) in the file manager, or opens the folder that holds it.
// Both answer null once the desktop has taken the request, or an error text.
// Runs on the loop thread; the arguments come from an untrusted page.
class Opener final : public Plugin {
 public:
  std::string name() const override { return "opener"; }
  bool handle(const App& app, std::string_view command, Invoke& invoke) override;
};

std::shared_ptr<Plugin> make_opener();

}  // namespace fw::plugins
