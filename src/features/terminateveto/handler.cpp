#include "features/terminateveto/handler.h"

namespace tw::features::terminateveto {

Result<Handler> terminate_veto_handler_new(std::weak_ptr<platform::shell::App> app,
                                           Sender<ExitRequest> requests) {
  return Handler(std::move(app), std::move(requests));
}

bool terminate_veto_offer_exit_request(const Handler& handler) {
  Sender<ExitRequest> requests = handler.requests;
  return requests.try_send(ExitRequest{std::chrono::system_clock::now()}) == SendStatus::kOk;
}

boost::asio::awaitable<void> terminate_veto_loop(Handler handler, Receiver<ExitRequest> requests) {
  // The registered handler's sending end keeps the channel open while the program runs. The
  // loop's copy lets its own go: waiting on a channel it keeps open itself, the loop would outlive
  // the application in a cycle.
  handler.requests = {};
  while (co_await requests.async_receive()) {
    if (const auto app = handler.app.lock()) app->exit(kAppQuitCode);
  }
}

}  // namespace tw::features::terminateveto
