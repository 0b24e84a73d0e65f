#pragma once

#include "fw/app.hpp"

// The page commands of the settings. Both run on the loop thread.
namespace corvane::settings {

// get_settings: the record as one compact object in its field order.
void get_settings(const fw::App& app, fw::Invoke& invoke);

// set_settings: `language` and `theme` from the shell page (untrusted; each a
// string, null or missing, both of the latter clearing the value). Saves
// first: a failed save rejects with the system's error text and keeps the new
// values in memory. Then a changed theme is applied, and a newly set language
// is announced to every module view.
void set_settings(const fw::App& app, fw::Invoke& invoke);

}  // namespace corvane::settings
