#pragma once
// The shell's registry of shared values: one value per type, registered
// once during set-up and reachable from every command and thread for the
// life of the process.

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace kovra_desktop_lib {

class SharedState {
 public:
  // Registers the value of type T. A type is registered once; a second
  // registration is refused (false) and the first value stays.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }

  // The registered value of type T, or null before it is registered.
  template <class T>
  [[nodiscard]] std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(std::type_index(typeid(T)));
    if (found == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace kovra_desktop_lib
