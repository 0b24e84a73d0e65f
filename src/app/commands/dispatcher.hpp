#pragma once

#include <span>
#include <string_view>

#include "fw/app.hpp"

namespace corvane::commands {

enum class Kind { Sync, Task };

// A command body: decodes its arguments from the (untrusted) page in table
// order and answers through the resolver exactly once.
using Body = void (*)(const fw::App&, fw::Invoke&);

struct Command {
  std::string_view name;
  Kind kind;
  Body body;
};

// The command table, sorted by name.
std::span<const Command> table();

// The application's dispatcher. Runs on the loop thread. Sync commands answer
// before it returns; task commands move the whole request into a task on the
// run time. A name outside the table is not handled (false).
bool invoke_handler(const fw::App& app, fw::Invoke& invoke);

}  // namespace corvane::commands
