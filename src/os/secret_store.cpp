/*
 * Reads, writes and deletes one secret through libsecret's blocking calls, each bounded by a
 * deadline. The three public functions pass their library call to guarded(), which runs it while a
 * Watchdog thread stands ready to cancel it. The result, the GError and the time-out flag come
 * back together, and classify() turns a failure into a SecretError and frees the GError. A missing
 * entry is not an error to libsecret, so the callers detect that case themselves.
 */
#include "os/secret_store.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

namespace corvane::os {
namespace {

constexpr const char* kNotFound = "No matching entry found in secure storage";

// The generic schema's name, but matched on the attributes only.
const SecretSchema* schema() {
  // Built once, with the pointer staying valid for the life of the program. The attribute names
  // must match those passed in the variadic calls below, and the null name ends the list.
  static const SecretSchema s = {"org.freedesktop.Secret.Generic",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

struct ErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectDeleter {
  void operator()(GCancellable* c) const { g_object_unref(c); }
};

// Cancels `cancellable` when the deadline passes before `finish()`.
class Watchdog {
 public:
  // Waits on its own thread for either `done_` or the deadline. The predicate guards against
  // spurious wake-ups and also covers a finish() that comes before the wait has begun.
  // `cancellable` is borrowed and must outlive the thread.
  Watchdog(GCancellable* cancellable, std::chrono::milliseconds deadline)
      : thread_([this, cancellable, deadline] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, deadline, [this] { return done_; })) {
            timed_out_ = true;
            g_cancellable_cancel(cancellable);
          }
        }) {}
  ~Watchdog() { finish(); }
  // May be called more than once: the destructor calls it again after guarded() has, and
  // joinable() skips the second join. The lock is released before the join because the thread
  // needs the mutex to leave its wait.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool timed_out() {
    std::lock_guard lock(mutex_);
    return timed_out_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool timed_out_ = false;
  // Declared last so that the mutex, the condition variable and both flags exist before the thread
  // starts using them.
  std::thread thread_;
};

// Takes ownership of `error`, which may be null. The time-out is tested first because a cancelled
// call usually carries a G_IO_ERROR of its own, whose text would hide the real cause.
SecretError classify(GError* error, bool timed_out) {
  std::unique_ptr<GError, ErrorDeleter> owned(error);
  if (timed_out) {
    return {SecretError::Kind::no_access,
            "Couldn't access platform secure storage: the secret service did not answer in time"};
  }
  std::string text = error && error->message ? error->message : "unknown error";
  // D-Bus and I/O errors mean the service could not be reached or used, and a locked keyring
  // counts the same. Other errors, a null one included, become `failure`.
  bool no_access =
      error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED));
  if (no_access)
    return {SecretError::Kind::no_access, "Couldn't access platform secure storage: " + text};
  return {SecretError::Kind::failure, "Platform secure storage failure: " + text};
}

// Runs `call(cancellable, &error)` under the entry's deadline.
template <class F>
auto guarded(const SecretEntry& entry, F call) {
  // Declared before the watchdog, so it is destroyed after the watchdog's thread has been joined.
  std::unique_ptr<GCancellable, ObjectDeleter> cancellable(g_cancellable_new());
  Watchdog watchdog(cancellable.get(), entry.deadline);
  GError* error = nullptr;
  auto result = call(cancellable.get(), &error);
  // Joining first settles the flag: after this the watchdog can no longer cancel or change
  // `timed_out_`.
  watchdog.finish();
  return std::tuple{std::move(result), error, watchdog.timed_out()};
}

}  // namespace

std::expected<std::string, SecretError> secret_read(const SecretEntry& entry) {
  auto [value, error, timed_out] = guarded(entry, [&](GCancellable* c, GError** e) {
    return secret_password_lookup_sync(schema(), c, e, "service", entry.service.c_str(), "user",
                                       entry.user.c_str(), nullptr);
  });
  // The deadline can pass just as the lookup succeeds, so a value may be present even here. It is
  // freed and the call still reports the time-out.
  if (error || timed_out) {
    if (value) secret_password_free(value);
    return std::unexpected(classify(error, timed_out));
  }
  // No value and no error is how libsecret reports that nothing matched.
  if (!value) return std::unexpected(SecretError{SecretError::Kind::not_found, kNotFound});
  std::string out(value);
  secret_password_free(value);  // wipes the library's copy
  return out;
}

std::expected<void, SecretError> secret_write(const SecretEntry& entry, std::string_view secret,
                                              std::string_view label) {
  // The views need not end in NUL, while libsecret takes C strings, so both are copied.
  std::string text(secret), name(label);
  auto [stored, error, timed_out] = guarded(entry, [&](GCancellable* c, GError** e) {
    return secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, name.c_str(),
                                      text.c_str(), c, e, "service", entry.service.c_str(), "user",
                                      entry.user.c_str(), nullptr);
  });
  std::fill(text.begin(), text.end(), '\0');
  // A false result without a GError is a failure too; classify() then words it as "unknown error".
  if (!stored || error || timed_out) return std::unexpected(classify(error, timed_out));
  return {};
}

std::expected<void, SecretError> secret_delete(const SecretEntry& entry) {
  auto [removed, error, timed_out] = guarded(entry, [&](GCancellable* c, GError** e) {
    return secret_password_clear_sync(schema(), c, e, "service", entry.service.c_str(), "user",
                                      entry.user.c_str(), nullptr);
  });
  if (error || timed_out) return std::unexpected(classify(error, timed_out));
  // Clearing passes over items in a locked keyring without a word: one that
  // is still there must not count as gone.
  auto [left, search_error, search_timed_out] = guarded(entry, [&](GCancellable* c, GError** e) {
    return secret_password_search_sync(schema(), SECRET_SEARCH_ALL, c, e, "service",
                                       entry.service.c_str(), "user", entry.user.c_str(), nullptr);
  });
  // Noted before the list is freed. Only the presence of an item matters here, so the search does
  // not ask for secrets to be loaded.
  bool remaining = left != nullptr;
  g_list_free_full(left, g_object_unref);
  if (search_error || search_timed_out)
    return std::unexpected(classify(search_error, search_timed_out));
  if (remaining) {
    return std::unexpected(
        SecretError{SecretError::Kind::no_access,
                    "Couldn't access platform secure storage: the keyring is locked"});
  }
  // Tested after the search, because a locked item also leaves `removed` false and would otherwise
  // be reported as not found.
  if (!removed) return std::unexpected(SecretError{SecretError::Kind::not_found, kNotFound});
  return {};
}

}  // namespace corvane::os
