// The headless desktop shell: windows, the main-thread event loop, application state, events,
// IPC and plug-ins, as the rest of the program expects a desktop web-view shell to offer them.
//
// This platform has no web-view shell, so this layer is ours. What it models:
// - Windows are state objects (label, url, title, inner and minimum size, position, visible,
//   focused, always-on-top, maximised, full-screen, init scripts, attention requests, and the
//   window system's look). They are created, shown, hidden, navigated and closed through this
//   API; window events (close requested and preventable, destroyed, focus gained and lost,
//   resized, moved, drag-drop, scale factor changed) go to the plug-ins, the global window-event
//   hooks and the window's own listeners, always on the main thread. A navigation "loads" at once:
//   the page-load hook sees Started, then Finished.
// - `App::run` turns the calling thread into the main thread and runs its event loop: the plug-ins
//   get ready, the setup hook runs, then the Ready run event reaches the run callback. An exit
//   request reaches plug-ins and the run callback first and may be prevented; once let through,
//   the Exit event is sent and `run` returns the exit code. Closing the last window requests an
//   exit without a code. `run_on_main_thread` runs inline on the main thread and queues otherwise;
//   `try_run_on_main_thread` does the same but fails once the loop has ended.
// - The application-state registry is keyed by type: the first registration wins, `state<T>()`
//   before registration aborts the process ("state() called before manage()"), `try_state<T>()`
//   answers nullptr for the callers that only act "if registered".
// - Events go to every window or to one label; in-process listeners hear them on the emitting
//   thread; names may hold only letters, digits, '-', '/', ':' and '_'; every emitted (target,
//   event, payload) is kept in a log that tests read.
// - IPC: `invoke(label, command, args)` reaches the installed invoke handler exactly as a front-end
//   call would, with the calling window in the request. Names beginning "plugin:" are the shell's
//   own and never reach the handler; when the handler answers "not handled" the shell replies
//   "Command {name} not found".
// - The asset protocol serves the embedded front end with each HTML page's content-security
//   policy completed by its script hashes.
// Modelled as state only (no OS counterpart here): window geometry, focus and visibility, the
// attention requests, the window system's look (system frame, resizable, minimizable, frame
// shadow, taskbar button and its progress bar, first-click-through, corner radius, owner, the
// tinted backdrop), drag-drop events (raised by tests or later drag detection), the screen
// (monitors with their work areas and DPI, the primary one, the pointer; `App::screen`), a
// window's overlay child with the pointer messages, mouse capture and non-client hit test a
// system would send it, the global shortcut presses, the notification-area icons with their menus
// (`App::tray`, tray.h), notifications, drag-out, the opener's link
// interception, the updater.
//
//   shell::Builder b;
//   b.plugin(std::make_unique<shell::OsPlugin>()).setup([](shell::App& app) {
//     return app.create_window({.label = "main", .url = "index.html"}).transform([](auto) {});
//   });
//   auto app = TW_TRY(b.build(context));
//   int code = app->run([](shell::App&, shell::RunEvent& e) {});
#pragma once

#include "platform/shell/app.h"
#include "platform/shell/app_state.h"
#include "platform/shell/events.h"
#include "platform/shell/ipc.h"
#include "platform/shell/window.h"
