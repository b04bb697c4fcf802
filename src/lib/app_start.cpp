#include "lib/app_start.h"

#include "lib/generated_context.h"
#include "lib/runtime/runtime.h"
#include "lib/startup_checkpoints.h"
#include "platform/clipboard/copy_feed.h"
#include "platform/shell/plugins.h"
#include "platform/updater/updater.h"
#include "utils/process_memory.h"
#include "utils/thread_name.h"
#include "zodovud/js/engine.h"

#include <spdlog/spdlog.h>

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <optional>

#ifndef TW_CONFIG_TEST_DOCUMENT
#define TW_CONFIG_TEST_DOCUMENT 0
#endif

namespace tw::lib {
namespace shell = platform::shell;

void register_shell_plugins(shell::Builder& b, const std::string& main_label,
                            shell::SecondLaunchHandler second_launch,
                            shell::ShortcutHandler global_shortcut) {
  namespace f = shell::window_state_flags;
  b.plugin(std::make_unique<shell::SingleInstancePlugin>(std::move(second_launch)))
      .plugin(std::make_unique<platform::updater::UpdaterPlugin>(TW_CONFIG_TEST_DOCUMENT))
      .plugin(std::make_unique<shell::GlobalShortcutPlugin>(std::move(global_shortcut)))
      .plugin(std::make_unique<shell::DeepLinkPlugin>())
      .plugin(std::make_unique<shell::NotificationPlugin>())
      .plugin(std::make_unique<shell::OsPlugin>())
      .plugin(std::make_unique<shell::OpenerPlugin>(shell::OpenerOptions{.intercept_links = true}))
      .plugin(std::make_unique<shell::WindowStatePlugin>(shell::WindowStateOptions{
          .flags = f::kSize | f::kPosition | f::kMaximized | f::kFullscreen,
          .file_name = ".window-state.json",
          .filter = [main_label](std::string_view label) { return label == main_label; }}))
      .plugin(std::make_unique<shell::DragPlugin>());
}

namespace {

// Process-wide engine set-up that must happen before any other thread of the program exists (the
// run time's workers are the first ones).
void initialise_process_wide_engines() {
  // The JS engine must be initialised before any other thread of the process exists. Without it
  // no extension can run, but the program can still start and say so when one is needed.
  if (auto r = zodovud::js::init_process(); !r) {
    spdlog::error("initialising the JS engine failed: {}", r.error().full_text());
  }
}

}  // namespace

void block_termination_signals() {
  sigset_t both;
  sigemptyset(&both);
  sigaddset(&both, SIGINT);
  sigaddset(&both, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &both, nullptr);
}

void block_termination_signals_at_load(int, char**, char**) {
  block_termination_signals();
}

int exit_status_for(int code) {
  return code == kAppQuitCode ? 0 : (code & 0xff);
}

void application_start(StartOptions o) {
  // The checkpoint registry, holding "entrypoint".
  create_startup_checkpoint_registry();
  // The run time this start runs in becomes the shell's.
  runtime::Runtime* rt = runtime::Runtime::current();
  if (!rt) throw Panic("the application start runs outside the async run time");
  shell::set_async_runtime(*rt);
  // The configuration. Nothing is reported: no analytics client exists yet.
  auto read =
      o.read_config ? o.read_config() : Result<StartConfig>(fail("no configuration reader"));
  if (!read) throw Panic("failed-reading-app-config: " + read.error().full_text());
  auto config = std::make_shared<const StartConfig>(std::move(*read));
  // The builder and its plug-ins.
  shell::Builder builder;
  register_shell_plugins(builder, config->main_window_label, std::move(o.second_launch),
                         std::move(o.global_shortcut));
  // The page-load hook with its own copy of the label.
  builder.on_page_load([label = config->main_window_label](shell::App& app, shell::Window& w,
                                                           const shell::PageLoadEvent& e) {
    handle_main_page_loaded(label, app, w, e);
  });
  record_startup_checkpoint("entrypoint-after-plugins");
  // Window events, setup (owning the configuration), the dispatcher.
  if (o.window_event) builder.on_window_event(std::move(o.window_event));
  builder.setup([setup = std::move(o.setup), config](shell::App& app) mutable -> Result<void> {
    return setup ? setup(app, std::move(config)) : Result<void>{};
  });
  builder.invoke_handler(o.dispatcher
                             ? std::move(o.dispatcher)
                             : shell::InvokeHandler([](shell::InvokeRequest) { return false; }));
  builder.options({.args = o.args,
                   .on_interrupt_signal = std::move(o.interrupt_signal),
                   .on_terminate_signal = std::move(o.terminate_signal)});
  // The generated context, on its own 8 MiB thread.
  auto context = build_generated_context_on_big_stack(
      assets::embedded_asset_table(),
      o.context_builder ? std::move(o.context_builder) : &build_generated_context);
  // Build.
  auto app = builder.build(std::move(context));
  if (!app) throw Panic("running the application failed: " + app.error().full_text());
  // Nothing of the program reads the shell's log of emitted events.
  (*app)->keep_emitted_events(false);
  // Only the instance gets here (a second launch has handed over and ended), so the clipboard's
  // feed of other programs' copies is its alone.
  std::unique_ptr<platform::clipboard::CopyFeed> copies;
  const std::string& identifier = (*app)->context().identity.identifier;
  auto feed = [&]() -> Result<std::unique_ptr<platform::clipboard::CopyFeed>> {
    const auto folder = TW_TRY(shell::single_instance_directory(identifier));
    return platform::clipboard::CopyFeed::listen(
        (*app)->clipboard(), folder / platform::clipboard::copy_feed_socket_name(identifier));
  }();
  if (feed)
    copies = std::move(*feed);
  else
    spdlog::warn("other programs' copies do not reach the clipboard: {}", feed.error().full_text());
  // Run; the loop owns the main thread until an exit is let through.
  const int code =
      (*app)->run([run_event = std::move(o.run_event)](shell::App& a, shell::RunEvent& e) {
        if (e.kind == shell::RunEventKind::kReady) spdlog::info("event loop running");
        if (run_event) run_event(a, e);
      });
  if (o.close_storage) o.close_storage(**app, std::chrono::seconds(2));
  std::fflush(nullptr);
  // Background tasks are never joined: the process ends here, whatever they are doing.
  std::_Exit(exit_status_for(code));
}

void process_main(StartOptions options) {
  // Before anything else: no thread may exist yet.
  process_memory_configure();
  block_termination_signals();
  name_main_thread();

  initialise_process_wide_engines();

  try {
    // Never destroyed: the process ends without joining its threads.
    runtime::Runtime* rt = nullptr;
    try {
      rt = new runtime::Runtime();
    } catch (const std::exception& e) {
      throw Panic(std::string("Failed building the Runtime: ") + e.what());
    }
    rt->enter();
    application_start(std::move(options));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fatal error on thread main: %s\n", e.what());
  } catch (...) {
    std::fputs("fatal error on thread main: unknown exception\n", stderr);
  }
  std::fflush(nullptr);
  std::_Exit(101);
}

}  // namespace tw::lib
