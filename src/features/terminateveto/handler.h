// The terminate-veto handler: where the exit handling sends an exit request that it refused, and
// the loop that decides what becomes of it. The request is offered without waiting: while the
// loop still holds one, a second is dropped (the first answer covers both).
//
// Until the veto's confirmation dialog exists, the loop's answer to every request is to quit with
// the program's own code: nothing it would ask the user about can be running unattended yet.
//
//   auto [tx, rx] = make_channel<ExitRequest>(kExitRequestCapacity);
//   auto handler = TW_TRY(terminate_veto_handler_new(app, tx));
//   spawn_reported(executor, terminate_veto_loop(handler, std::move(rx)), kLoopTaskKey);
//   terminate_veto_offer_exit_request(handler);            // from the exit handling
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/shell/app.h"
#include "utils/channel.h"
#include "utils/error.h"

namespace tw::features::terminateveto {

// The program's own quit code: the only exit request that the exit handling lets through.
inline constexpr int kAppQuitCode = 2147483646;
inline constexpr std::size_t kExitRequestCapacity = 1;
inline constexpr char kInitErrorKey[] = "terminate-veto-handler-init-error";
inline constexpr char kLoopTaskKey[] = "terminate-veto-loop-task-failed";

struct ExitRequest {
  std::chrono::system_clock::time_point requested_at;
};

struct RequestTimestamps {
  std::mutex mutex;
  std::vector<std::chrono::system_clock::time_point> at;
};

class Handler {
 public:
  Handler(std::weak_ptr<platform::shell::App> app, Sender<ExitRequest> requests)
      : app(std::move(app)), requests(std::move(requests)) {}

  std::weak_ptr<platform::shell::App> app;
  Sender<ExitRequest> requests;
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<RequestTimestamps> timestamps = std::make_shared<RequestTimestamps>();
};

Result<Handler> terminate_veto_handler_new(std::weak_ptr<platform::shell::App> app,
                                           Sender<ExitRequest> requests);

// Offers a refused exit request to the loop without waiting; false when the loop holds one
// already or has ended.
bool terminate_veto_offer_exit_request(const Handler& handler);

// Answers each request until every sending end is gone.
boost::asio::awaitable<void> terminate_veto_loop(Handler handler, Receiver<ExitRequest> requests);

}  // namespace tw::features::terminateveto
