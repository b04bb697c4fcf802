#include "zodovud/config_change/config_change.h"

#include <exception>
#include <string>
#include <utility>

#include <boost/asio/post.hpp>

#include "features/analytics/report.h"
#include "lib/runtime/spawn_reported.h"

namespace tw::zodovud::config_change {
namespace {

namespace analytics = tw::features::analytics;

boost::asio::awaitable<void> deliver(std::vector<Sender<ConfigChange>> senders,
                                     ConfigChange change) {
  std::size_t failed = 0;
  for (auto& sender : senders) {
    // A full slot suspends this task (not a thread) until the listener takes its notice.
    if (!co_await sender.async_send(change)) ++failed;
    sender = Sender<ConfigChange>();
  }
  if (failed == 0) co_return;
  // The notice itself is not shown, one entry per failed delivery.
  std::string text = "config-change-mediator-notify-send-failed: [";
  for (std::size_t i = 0; i < failed; ++i) {
    if (i) text += ", ";
    text += "SendError { .. }";
  }
  text += "]";
  analytics::report_non_fatal_error(kNotifyFailedKey, Error(std::move(text)));
}

}  // namespace

Mediator::Mediator(boost::asio::any_io_executor executor)
    : executor_(std::move(executor)), senders_(std::make_shared<Senders>()) {}

void config_change_mediator_subscribe(const Mediator& mediator, Sender<ConfigChange> sender) {
  std::lock_guard lock(mediator.senders_->mutex);
  if (mediator.senders_->closed) return;  // the sender goes at the return, after the lock
  mediator.senders_->list.push_back(std::move(sender));
}

void config_change_mediator_close(const Mediator& mediator) {
  std::vector<Sender<ConfigChange>> released;
  {
    std::lock_guard lock(mediator.senders_->mutex);
    mediator.senders_->closed = true;
    released.swap(mediator.senders_->list);
  }
  // Outside the lock: a release may resume its listener on this thread.
}

void config_change_mediator_notify(const Mediator& mediator, ConfigChange change) {
  // Posted, so that not even an executor running on this thread reaches a subscriber before
  // notify has returned. The list is copied when the task runs, as a subscription made in
  // between still counts.
  boost::asio::post(
      mediator.executor_, [executor = mediator.executor_, senders = mediator.senders_, change]() {
        std::vector<Sender<ConfigChange>> copy;
        {
          std::lock_guard lock(senders->mutex);
          copy = senders->list;
        }
        runtime::spawn_reported(executor, deliver(std::move(copy), change), kNotifyFailedKey);
      });
}

}  // namespace tw::zodovud::config_change
