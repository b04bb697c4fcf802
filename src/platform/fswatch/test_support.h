// Test support: a watcher factory that records what is watched, refuses creation or single paths
// on request, and raises events and errors on the callbacks of the watchers it made, on the
// calling thread.
//
//   FakeWatcherFactory fake;
//   fake.fail_path("/in", Error("watch refused"));
//   auto w = fake.create(callback);                 // (*w)->watch("/in", true) fails
//   fake.raise(WatchEvent{CreateEvent{CreateKind::file}, {"/ok/a.png"}});
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/fswatch/watcher.h"

namespace tw::platform::fswatch::testing {

class FakeWatcherFactory final : public WatcherFactory {
 public:
  struct Watched {
    std::string path;
    bool recursive = false;
    friend bool operator==(const Watched&, const Watched&) = default;
  };

  Result<std::unique_ptr<Watcher>> create(WatchCallback callback) override {
    std::lock_guard lock(state_->mutex);
    if (state_->creation_error) return fail(*state_->creation_error);
    ++state_->created;
    const int id = state_->next_id++;
    state_->callbacks[id] = std::move(callback);
    return std::make_unique<FakeWatcher>(state_, id);
  }

  // While set, `create` fails with the error.
  void fail_creation(std::optional<Error> error) {
    std::lock_guard lock(state_->mutex);
    state_->creation_error = std::move(error);
  }
  // `watch` of this exact path fails with the error.
  void fail_path(std::string path, Error error) {
    std::lock_guard lock(state_->mutex);
    state_->path_errors.insert_or_assign(std::move(path), std::move(error));
  }
  // Every successful `watch` of every watcher made, in order.
  std::vector<Watched> watched() const {
    std::lock_guard lock(state_->mutex);
    return state_->watched;
  }
  // Watchers made and not yet dropped.
  std::size_t live_watchers() const {
    std::lock_guard lock(state_->mutex);
    return state_->callbacks.size();
  }
  std::size_t created() const {
    std::lock_guard lock(state_->mutex);
    return state_->created;
  }
  void raise(WatchEvent event) { deliver(Result<WatchEvent>(std::move(event))); }
  void raise_error(Error error) { deliver(Result<WatchEvent>(fail(std::move(error)))); }

 private:
  struct State {
    mutable std::mutex mutex;
    std::optional<Error> creation_error;
    std::map<std::string, Error> path_errors;
    std::vector<Watched> watched;
    std::map<int, WatchCallback> callbacks;
    int next_id = 0;
    std::size_t created = 0;
  };

  class FakeWatcher final : public Watcher {
   public:
    FakeWatcher(std::shared_ptr<State> state, int id) : state_(std::move(state)), id_(id) {}
    ~FakeWatcher() override {
      std::lock_guard lock(state_->mutex);
      state_->callbacks.erase(id_);
    }
    Result<void> watch(const std::string& path, bool recursive) override {
      std::lock_guard lock(state_->mutex);
      if (auto it = state_->path_errors.find(path); it != state_->path_errors.end()) {
        return fail(it->second);
      }
      state_->watched.push_back(Watched{path, recursive});
      return {};
    }

   private:
    std::shared_ptr<State> state_;
    int id_;
  };

  void deliver(const Result<WatchEvent>& event) {
    std::vector<WatchCallback> targets;
    {
      std::lock_guard lock(state_->mutex);
      for (const auto& [id, cb] : state_->callbacks)
        targets.push_back(cb);
    }
    for (auto& cb : targets)
      cb(event);
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tw::platform::fswatch::testing
