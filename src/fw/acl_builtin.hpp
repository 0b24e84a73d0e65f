#pragma once

#include <vector>

#include "fw/acl.hpp"

namespace fw {

// The permission manifests of the framework's core (`core` and its
// `core:<area>` parts) and of its plug-ins (`autostart`, `dialog`,
// `notification`, `opener`, `updater`). Each command has `allow-<cmd>` and
// `deny-<cmd>` (underscores as hyphens); `opener` adds the scope
// `allow-default-urls`. Pure data, any thread.
std::vector<Manifest> framework_manifests();

}  // namespace fw
