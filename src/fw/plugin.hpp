#pragma once

#include <string>
#include <string_view>

#include "fw/invoke.hpp"

namespace fw {

class App;

// A platform plug-in. Its page commands are called "plugin:<name>|<command>";
// the framework checks the grants first and hands over only what passed.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Runs on the loop thread; true when `command` is one of the plug-in's (it
  // then answers `invoke`). The permitted scope is in `invoke.scope`.
  virtual bool handle(const App& app, std::string_view command, Invoke& invoke) = 0;
  // Called once when the application is built, on the main thread.
  virtual void attach(const App&) {}
};

}  // namespace fw
