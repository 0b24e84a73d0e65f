#pragma once

#include <string_view>

namespace fw {

// The page-side interface `window.__CORVANE_IPC__` (invoke, listen,
// menu.popup), to be put in the context's page scripts. Backends inject page
// scripts into the top frame of every view that has the bridge.
std::string_view ipc_script();

}  // namespace fw
