// Test support: a stand-in for the deep-link actions that records, in order, every link the gate
// let through.
//
//   RecordedLinks recorded;
//   handler.handle_url = recorded.task();
//   deeplinks_handle_urls(handler, {"tarnwhistle://open"});
//   wait_until([&] { return recorded.urls().size() == 1; });
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "features/deeplinks/handler.h"

namespace tw::features::deeplinks::testing {

class RecordedLinks {
 public:
  UrlTask task() {
    return [state = state_](Handler, std::vector<std::string> urls) {
      return record(state, std::move(urls));
    };
  }
  std::vector<std::string> urls() const {
    std::lock_guard lock(state_->mutex);
    return state_->urls;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<std::string> urls;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();

  static boost::asio::awaitable<void> record(std::shared_ptr<State> state,
                                             std::vector<std::string> urls) {
    std::lock_guard lock(state->mutex);
    for (auto& url : urls)
      state->urls.push_back(std::move(url));
    co_return;
  }
};

}  // namespace tw::features::deeplinks::testing
