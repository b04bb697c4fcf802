// The application-state registry: values kept by type for the life of the application. The
// first registration of a type wins; `state<T>()` before any registration aborts the process
// ("state() called before manage()"), while `try_state<T>()` answers nullptr for the callers that
// act only "if registered". `App` is one.
//
//   app.manage(std::make_shared<JobTable>());
//   auto table = app.state<JobTable>();
//   if (auto cache = app.try_state<StorageCache>()) cache->clear();
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <typeindex>
#include <typeinfo>

namespace tw::platform::shell {

class StateRegistry {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return manage_any(std::type_index(typeid(T)),
                      std::static_pointer_cast<void>(
                          std::const_pointer_cast<std::remove_const_t<T>>(std::move(value))));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(find_state(std::type_index(typeid(T))));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    auto v = try_state<T>();
    if (!v) abort_missing_state(typeid(T).name());
    return v;
  }

 private:
  [[noreturn]] static void abort_missing_state(const char* type);
  bool manage_any(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> find_state(std::type_index type) const;

  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace tw::platform::shell
