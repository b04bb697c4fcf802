// The deep-link handler: the gate every link of the program's scheme goes through, and the links
// that a second launch forwarded while the main window could not take them yet.
//
// The gate accepts exactly one URL of the configured scheme and runs the handler's `handle_url`
// with it as a task of its own; anything else is dropped without a word. The waiting links
// (`PendingDeeplink`, at most 16, oldest dropped first with one report) are each released by one
// trigger only: those queued while the main window was missing once its page has loaded, the
// others once it has been shown. Copies share the waiting list.
//
//   deeplinks_add_pending(handler, {{"tarnwhistle://open"}, /*wait_for_page_load=*/true});
//   deeplinks_page_load_trigger(app);   // the main page has loaded: the link reaches the gate
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/shell/app.h"

namespace tw::features::deeplinks {

inline constexpr std::size_t kPendingCapacity = 16;
inline constexpr char kPendingOverflowKey[] = "deeplinks-windows-single-instance-queue-overflow";
inline constexpr char kPendingOverflowMessage[] = "windows-single-instance-deeplink-queue-overflow";
inline constexpr char kIgnoredKey[] = "deeplinks-ignored";

struct PendingDeeplink {
  std::vector<std::string> urls;
  // Queued while the main window did not exist: released by its page load, not by a show.
  bool wait_for_page_load = false;
  bool operator==(const PendingDeeplink&) const = default;
};

struct PendingLinks {
  std::mutex mutex;
  std::deque<PendingDeeplink> entries;
};

struct Handler;
// What an accepted link runs: one task, given a copy of the handler and the one-URL list.
using UrlTask = std::function<boost::asio::awaitable<void>(Handler, std::vector<std::string>)>;

struct Handler {
  std::weak_ptr<platform::shell::App> app;
  std::shared_ptr<PendingLinks> pending = std::make_shared<PendingLinks>();
  // The actions. They reach most of the program's services, so the composition root hands them
  // in; without them an accepted link goes nowhere.
  UrlTask handle_url;
};

// The gate: from any thread, returns at once. Exactly one URL whose scheme is the configuration's
// starts `handle_url` on the application's run time; any other list is dropped without a report.
void deeplinks_handle_urls(const Handler& handler, std::vector<std::string> urls);
// True for exactly one URL whose scheme (lower-cased, as a URL reader gives it) is `scheme`.
bool deeplink_url_accepted(const std::vector<std::string>& urls, std::string_view scheme);
// "deeplinks-ignored" with "ignored-deeplink reason={reason} url={the quoted list}".
void report_ignored_deeplink(std::string_view reason, const std::vector<std::string>& urls);

// Adds a waiting entry; a full list first drops its oldest and reports that once.
void deeplinks_add_pending(const Handler& handler, PendingDeeplink entry);
// The waiting entries, oldest first.
std::vector<PendingDeeplink> deeplinks_pending_entries(const Handler& handler);
// Takes the entries whose flag is `wait_for_page_load`, keeps the others in their order, and hands
// each taken list to the gate, oldest first, after letting go of the lock.
void deeplinks_drain_single_instance_queue(const Handler& handler, bool wait_for_page_load);

// The main window's page has loaded / the main window has been shown: a task on the application's
// run time releases the entries waiting for that. Nothing happens without a registered handler.
void deeplinks_page_load_trigger(platform::shell::App& app);
void deeplinks_shown_trigger(platform::shell::App& app);

}  // namespace tw::features::deeplinks
