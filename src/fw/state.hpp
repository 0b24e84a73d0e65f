#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace fw {

std::string type_name(const std::type_info& info);

// Managed values: at most one per type, registered on the main thread, looked
// up from any thread, alive until the process ends.
class StateRegistry {
 public:
  // Answers false (and keeps the first) when a value of this type exists.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::unique_lock lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <class T>
  std::shared_ptr<T> try_get() const {
    std::shared_lock lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Fatal when absent: the message names the type.
  template <class T>
  T& get() const {
    auto value = try_get<T>();
    if (!value) missing(typeid(T));
    return *value;
  }

 private:
  [[noreturn]] static void missing(const std::type_info& info);

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace fw
