#pragma once

#include <string>
#include <string_view>

#include "fw/acl.hpp"

namespace corvane {

// The manifest of the application's own commands: `allow-<cmd>` and
// `deny-<cmd>` for each (underscores as hyphens), no default set.
fw::Manifest app_manifest();

// Every grant known at build time: the framework's manifests, the
// application's manifest and the capabilities compiled from capabilities/.
// Pure data, any thread; a compiled-in capability that does not parse is
// fatal.
fw::AclConfig acl_config();

// The capability documents that setup adds once the agent's port is known,
// as JSON text with their members in a fixed order. `agent_origin` is
// "http://127.0.0.1:<port>". The site patterns come from the deployment's
// addresses.
std::string page_zoom_capability(std::string_view agent_origin);
std::string media_manager_capability(std::string_view agent_origin);

}  // namespace corvane
