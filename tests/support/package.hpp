#pragma once

#include <map>
#include <string>

namespace corvane::testing {

// A release package as the packaging makes it: a gzip tar whose entries all
// lie in the folder `top`. `files` maps a name below it to its content; the
// program `corvane` is executable, folders are made as needed. Every entry
// carries the modification time `mtime`.
std::string make_package(const std::string& top, const std::map<std::string, std::string>& files,
                         long mtime = 1'000'000'000);

// The usual release: corvane (a shell script printing `version`), version and
// the agent bundle.
std::string make_release(const std::string& version);

}  // namespace corvane::testing
