#pragma once

#include <string_view>

namespace corvane {

// Writes "[component] text\n" to standard error in one write, so lines from
// different threads never interleave. Never pass secrets (tokens, codes, the
// agent secret) in `text`.
void log(std::string_view component, std::string_view text);

}  // namespace corvane
