// The deep-link handler: the links that reached the program before it could open them.
//
// Two lists, shared by every copy: the links that a second launch forwarded while the main window
// could not take them yet (`PendingDeeplink`, at most 16, oldest dropped first with one report),
// each released by one trigger only: those queued while the main window was missing once its page
// has loaded, the others once it has been shown; and the links handed to the gate, held there
// until opening a link comes with the deep-link processing, so none is lost meanwhile.
//
//   deeplinks_add_pending(handler, {{"tarnwhistle://open"}, /*wait_for_page_load=*/true});
//   deeplinks_page_load_trigger(app);   // the main page has loaded: releases that entry
//   deeplinks_take_pending(handler);    // {"tarnwhistle://open"}
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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
  // Handed to the gate and not opened yet.
  std::vector<std::string> urls;
  std::deque<PendingDeeplink> entries;
};

struct Handler {
  std::weak_ptr<platform::shell::App> app;
  std::shared_ptr<PendingLinks> pending = std::make_shared<PendingLinks>();
};

void deeplinks_queue(const Handler& handler, std::string url);
// The links handed to the gate, oldest first; the list is left empty.
std::vector<std::string> deeplinks_take_pending(const Handler& handler);

// The gate every link goes through. Opening a link comes with the deep-link processing; until
// then the links are held, in order.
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
