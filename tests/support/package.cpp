/*
 * Builds gzip-compressed tar packages in memory with libarchive, for tests that need a release to
 * unpack. make_package() writes each folder's entry ahead of the files in it, and append()
 * collects the compressed bytes in a string. make_release() fills such a package with the usual
 * names and contents.
 */
#include "support/package.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <set>
#include <stdexcept>

namespace corvane::testing {

namespace {

// Called by libarchive for each block of output. Returning the full size tells it that everything
// was taken.
la_ssize_t append(archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

void add(archive* a, const std::string& name, mode_t type, mode_t perm, const std::string& data,
         long mtime) {
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, name.c_str());
  archive_entry_set_filetype(entry, type);
  archive_entry_set_perm(entry, perm);
  // The size goes into the header, so it must be set before the header is written.
  archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
  archive_entry_set_mtime(entry, mtime, 0);
  if (archive_write_header(a, entry) != ARCHIVE_OK) throw std::runtime_error("tar header");
  if (!data.empty()) archive_write_data(a, data.data(), data.size());
  archive_entry_free(entry);
}

}  // namespace

std::string make_package(const std::string& top, const std::map<std::string, std::string>& files,
                         long mtime) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  // A last block size of 1 means that the end of the output is not padded.
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(a, &out, nullptr, append, nullptr);
  std::set<std::string> folders;
  if (!top.empty()) {
    add(a, top, AE_IFDIR, 0755, "", mtime);
    folders.insert(top);
  }
  for (const auto& [name, data] : files) {
    std::string path = top.empty() ? name : top + "/" + name;
    // The search starts behind the slash after `top`, whose entry exists already. For
    // "corvane-1.2/agent/x" it starts at 12 and finds the slash at 17, which yields the folder
    // "corvane-1.2/agent".
    for (size_t slash = path.find('/', top.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      // insert() reports true only the first time, so files sharing a folder give it one entry.
      if (folders.insert(path.substr(0, slash)).second)
        add(a, path.substr(0, slash), AE_IFDIR, 0755, "", mtime);
    }
    bool program = name == "corvane";
    add(a, path, AE_IFREG, program ? 0755 : 0644, data, mtime);
  }
  // Closing writes what is still buffered into `out`, so it has to come before the return.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::string make_release(const std::string& version) {
  return make_package("corvane-" + version, {{"corvane", "#!/bin/sh\necho " + version + "\n"},
                                             {"version", version + "\n"},
                                             {"agent/halvoria-agent.tar.gz", "agent " + version}});
}

}  // namespace corvane::testing
