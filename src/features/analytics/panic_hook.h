// Every panic of the program also leaves as a `PanicHook` event.
//
// `install_analytics_panic_hook` puts a hook in front of the installed panic hook (which still
// runs first, every time): the hook builds the event on the panicking thread and hands it to an
// unbounded channel, whose reader, the thread "analytics-panic-hook-thread", hands each event to
// the tracker. A panic on that thread itself only runs the previous hook. It also installs a
// terminate handler that reports the exception in flight and waits up to 2 s for its send before
// the previous handler ends the process. Installed once per process: a later call points the
// reader at the new application.
//
//   install_analytics_panic_hook(app);
#pragma once

#include <string_view>

#include "features/analytics/events/event.h"
#include "platform/shell/shell.h"
#include "utils/panic_hook.h"

namespace tw::features::analytics {

inline constexpr std::string_view kPanicHookThreadName = "analytics-panic-hook-thread";

// The event of one panic on the calling thread.
PanicHook panic_hook_event_of(const PanicInfo& info);

void install_analytics_panic_hook(platform::shell::App& app);

}  // namespace tw::features::analytics
