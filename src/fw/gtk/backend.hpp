#pragma once

#include <memory>

#include "fw/backend.hpp"

namespace fw::gtk {

// The desktop backend: GTK 3 windows with WebKitGTK views. Call it on the
// thread that will run the loop (the main thread); GTK is initialised when
// the loop starts.
std::unique_ptr<fw::Backend> make_backend();

}  // namespace fw::gtk
