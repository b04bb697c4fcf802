/*
 * Turns links of the configured scheme into tasks and holds back those that must wait for the main
 * window. A waiting link stays in a list shared by the handler's copies until a trigger's task
 * takes the entries with its flag and passes them to the same gate as direct links. The list's
 * mutex covers only changes and copies of the entries; reports and new tasks come after it is
 * released.
 */
#include "features/deeplinks/handler.h"

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>

#include "features/analytics/report.h"
#include "features/deeplinks/url.h"
#include "platform/shell/plugins.h"
#include "utils/debug_text.h"
#include "zodovud/config/models.h"

namespace tw::features::deeplinks {

namespace {

// A coroutine takes what it needs as parameters: a lambda's captures would not outlive its frame.
boost::asio::awaitable<void> drain(std::shared_ptr<Handler> handler, bool wait_for_page_load) {
  deeplinks_drain_single_instance_queue(*handler, wait_for_page_load);
  co_return;
}

void spawn_drain(platform::shell::App& app, bool wait_for_page_load) {
  auto handler = app.try_state<Handler>();
  if (!handler) return;
  // The shared pointer moves into the coroutine's frame and keeps the handler alive until the
  // drain has run.
  app.spawn(drain(std::move(handler), wait_for_page_load));
}

}  // namespace

void deeplinks_handle_urls(const Handler& handler, std::vector<std::string> urls) {
  const auto app = handler.app.lock();
  if (!app || !handler.handle_url) return;
  const auto config = app->try_state<const zodovud::config::TarnwhistleConfig>();
  // This check must stay ahead of the next one: it proves that the list holds exactly one URL,
  // which makes front() valid.
  if (!config || !deeplink_url_accepted(urls, config->deeplinks.scheme)) return;
  // What the actions cannot read is no link of theirs either.
  if (!parse_url(urls.front())) return;
  // The task gets its own copy of the handler, so the caller's may go away while it runs.
  app->spawn(handler.handle_url(handler, std::move(urls)));
}

bool deeplink_url_accepted(const std::vector<std::string>& urls, std::string_view scheme) {
  // An empty configured scheme matches nothing.
  if (urls.size() != 1 || scheme.empty()) return false;
  const auto found = platform::shell::url_scheme(urls.front());
  return found && *found == scheme;
}

void report_ignored_deeplink(std::string_view reason, const std::vector<std::string>& urls) {
  std::string list = "[";
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (i) list += ", ";
    list += debug_quoted_excerpt(urls[i]);
  }
  list += "]";
  analytics::report_non_fatal_error(
      kIgnoredKey, Error(fmt::format("ignored-deeplink reason={} url={}", reason, list)));
}

void deeplinks_add_pending(const Handler& handler, PendingDeeplink entry) {
  bool overflowed = false;
  {
    std::lock_guard lock(handler.pending->mutex);
    auto& entries = handler.pending->entries;
    // Room is made before the push, so the size stays within the capacity: with 16 waiting, a
    // seventeenth entry drops the first.
    if (entries.size() >= kPendingCapacity) {
      entries.pop_front();
      overflowed = true;
    }
    entries.push_back(std::move(entry));
  }
  if (overflowed) {
    analytics::report_non_fatal_error(kPendingOverflowKey, Error(kPendingOverflowMessage));
  }
}

std::vector<PendingDeeplink> deeplinks_pending_entries(const Handler& handler) {
  std::lock_guard lock(handler.pending->mutex);
  return {handler.pending->entries.begin(), handler.pending->entries.end()};
}

void deeplinks_drain_single_instance_queue(const Handler& handler, bool wait_for_page_load) {
  std::vector<PendingDeeplink> taken;
  {
    std::lock_guard lock(handler.pending->mutex);
    auto& entries = handler.pending->entries;
    std::deque<PendingDeeplink> kept;
    for (auto& entry : entries) {
      if (entry.wait_for_page_load == wait_for_page_load) {
        taken.push_back(std::move(entry));
      } else {
        kept.push_back(std::move(entry));
      }
    }
    entries = std::move(kept);
  }
  // Handing over happens outside the lock because std::mutex is not recursive: adding a waiting
  // entry from here while holding it would deadlock.
  for (auto& entry : taken)
    deeplinks_handle_urls(handler, std::move(entry.urls));
}

void deeplinks_page_load_trigger(platform::shell::App& app) {
  spawn_drain(app, true);
}

void deeplinks_shown_trigger(platform::shell::App& app) {
  spawn_drain(app, false);
}

}  // namespace tw::features::deeplinks
