// The software update's run-time state: the slot for the update that was found and not yet
// installed, empty at start.
//
// A `RuntimeState` is a handle: copies share the one locked slot. The setup hook registers it; the
// update `Handler` holds a copy. What fills the slot, and the pending update's record, come with
// the software-update feature.
//
//   RuntimeState state;   // empty slot
//   Handler handler(app, store, state);
#pragma once

#include <memory>
#include <mutex>
#include <optional>

namespace tw::features::software_update::runtime_state {

// The update found by a check; its members come with the software-update feature.
struct PendingUpdate {};

class RuntimeState {
 public:
  struct Slot {
    std::mutex lock;
    std::optional<PendingUpdate> pending;
  };

  RuntimeState() : slot_(std::make_shared<Slot>()) {}

  Slot& slot() const { return *slot_; }

 private:
  std::shared_ptr<Slot> slot_;
};

}  // namespace tw::features::software_update::runtime_state
