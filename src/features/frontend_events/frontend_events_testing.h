// A recording stand-in for the front-end side of notices, for tests of notice producers.
//
// Pushes go to a real `State` (so duplicates behave as in the program); attention requests and
// change events are counted; the emit can be told to fail.
//
//   FakeFrontendEvents events;
//   resolve(events, ...);
//   EXPECT_EQ(events.attention_requests, 1);
#pragma once

#include "features/frontend_events/state.h"

#include <atomic>

namespace tw::features::frontend_events {

class FakeFrontendEvents final : public FrontendEvents {
 public:
  Result<bool> push_ack_required_event(AckRequiredEvent event) override {
    return frontend_events_push_ack_required_event(state, std::move(event));
  }
  void request_user_attention() override { ++attention_requests; }
  Result<void> emit_ack_required_events_changed() override {
    ++changed_events;
    if (fail_emit)
      return fail(Error("emit failed").context("frontend-events-emit-ack-required-events-changed"));
    return {};
  }

  State state;
  std::atomic<int> attention_requests{0};
  std::atomic<int> changed_events{0};
  bool fail_emit = false;
};

}  // namespace tw::features::frontend_events
