// The software update's run-time state: the slot for the update that was found and not yet
// installed, empty at start. Every check that finds an update replaces it; nothing empties it.
//
// A `RuntimeState` is a handle: copies share the one locked slot, held only to copy an update in
// or out. The setup hook registers it; the update `Handler` holds a copy.
//
//   RuntimeState state;   // empty slot
//   set_pending_update(state, update);
//   std::optional<PendingUpdate> pending = pending_update(state);
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/updater/updater.h"

namespace tw::features::software_update::runtime_state {

// The update found by a check, as the updater gave it.
using PendingUpdate = platform::updater::Update;

class RuntimeState {
 public:
  struct Slot {
    std::mutex lock;
    std::optional<PendingUpdate> pending;
    // Set by the first install that hands over to the helper; the program ends after it.
    std::atomic<bool> handed_over{false};
  };

  RuntimeState() : slot_(std::make_shared<Slot>()) {}

  Slot& slot() const { return *slot_; }

 private:
  std::shared_ptr<Slot> slot_;
};

inline void set_pending_update(const RuntimeState& state, PendingUpdate update) {
  std::lock_guard lock(state.slot().lock);
  state.slot().pending = std::move(update);
}

inline std::optional<PendingUpdate> pending_update(const RuntimeState& state) {
  std::lock_guard lock(state.slot().lock);
  return state.slot().pending;
}

}  // namespace tw::features::software_update::runtime_state
