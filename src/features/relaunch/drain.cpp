/*
 * Turns waiting relaunch requests into a shown main window and queued deep links. Scheduling
 * raises a shared flag and spawns a task that sleeps, takes the queue, lowers the flag, queues the
 * links and posts the show. The links are queued before the show is posted, so the callback that
 * runs after the show finds them.
 */
#include "features/relaunch/drain.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "features/analytics/report.h"
#include "features/deeplinks/handler.h"
#include "ui/windows/main_window.h"
#include "zodovud/config/models.h"

namespace tw::features::relaunch {
namespace shell = platform::shell;

namespace {

// Hands each waiting link to the deep-link handler, marked with whether it must wait for the main
// window's page.
void queue_deep_links(shell::App& app, const std::vector<RelaunchEntry>& taken) {
  // Asked before the show is posted: afterwards the window could already exist with its page still
  // loading, and its links would be marked as not needing to wait.
  const bool main_window_missing = !app.get_window(ui::windows::main_window_label(app));
  const auto links = app.try_state<deeplinks::Handler>();
  if (!links) {
    analytics::report_non_fatal_error(kDeeplinkHandlerUnavailableKey);
    return;
  }
  const auto& scheme = app.state<const zodovud::config::TarnwhistleConfig>()->deeplinks.scheme;
  for (const auto& entry : taken) {
    if (!entry.deep_link) continue;
    std::vector<std::string> urls{*entry.deep_link};
    if (deeplinks::deeplink_url_accepted(urls, scheme)) {
      deeplinks::deeplinks_add_pending(*links, {std::move(urls), main_window_missing});
    } else {
      deeplinks::report_ignored_deeplink(kUnsupportedDeeplinkReason, urls);
    }
  }
}

}  // namespace

void relaunch_schedule_drain(const Handler& handler) {
  // `exchange` lets one caller through even when several launches arrive at the same moment.
  if (handler.drain_scheduled->exchange(true)) return;
  const auto app = handler.app.lock();
  if (!app) {
    // Left up, the flag would turn away later calls although no drain is running.
    handler.drain_scheduled->store(false);
    return;
  }
  app->spawn(relaunch_drain(handler));
}

boost::asio::awaitable<void> relaunch_drain(Handler handler) {
  co_await handler.sleep(kDrainDelay);
  const auto taken = relaunch_take_pending(handler);
  if (handler.after_take) handler.after_take(taken);
  // Must precede the reschedule on either way out: with the flag still up, that call would return
  // without spawning a drain and the entry would stay in the queue.
  handler.drain_scheduled->store(false);
  if (taken.empty()) {
    relaunch_reschedule_if_pending(handler);
    co_return;
  }
  // Held only for this step: the drain must not keep a quitting application alive while it waits.
  if (const auto app = handler.app.lock()) {
    // Plain relaunches skip the handler lookup, so a missing deep-link handler is not reported for
    // them.
    if (std::ranges::any_of(taken, [](const RelaunchEntry& e) { return e.deep_link.has_value(); }))
      queue_deep_links(*app, taken);
    auto posted = app->try_run_on_main_thread([weak = app->weak_from_this()] {
      if (const auto running = weak.lock()) relaunch_show_main_on_main_thread(*running);
    });
    if (!posted) {
      analytics::report_non_fatal_error(
          kMainThreadPostErrorKey,
          Error(fmt::format("{} {}", kMainThreadPostErrorKey, posted.error().full_text())));
    }
  }
  relaunch_reschedule_if_pending(handler);
}

void relaunch_reschedule_if_pending(const Handler& handler) {
  if (relaunch_pending_count(handler) > 0) relaunch_schedule_drain(handler);
}

void relaunch_show_main_on_main_thread(shell::App& app) {
  if (auto shown = ui::windows::show_main_window(app, true, &relaunch_after_main_shown); !shown)
    analytics::report_non_fatal_error(kShowMainErrorKey, std::move(shown).error());
}

void relaunch_after_main_shown(shell::Window& main_window) {
  if (const auto app = main_window.app()) deeplinks::deeplinks_shown_trigger(*app);
}

}  // namespace tw::features::relaunch
