/*
 * Carries context-menu requests from a command line to the media-file intake. Dispatch parses the
 * arguments and offers one event to a bounded queue; a single consumer coroutine takes events off
 * it, turns each into a hand-over and awaits that before the next. The queue's receiver waits in
 * state shared by all copies of the handler until the first start takes it. Malformed requests
 * travel through the same queue and are reported by the consumer.
 */
#include "features/fscontextmenu/handler.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "features/analytics/report.h"
#include "features/common/preset_params.h"
#include "features/frontend_events/rust_error_event.h"
#include "features/mf/intake/door.h"
#include "lib/runtime/spawn_reported.h"

namespace tw::features::fscontextmenu {
namespace {

namespace shell = platform::shell;
namespace source = common::source;

// One hand-over: the items, their source, whether processing starts, the key of its failure.
struct HandOver {
  // Each item carries its own optional parameters; source and mode apply to the whole batch.
  std::vector<mf::InputFile> items;
  mf::MediaFileSource source;
  mf::NewFilesMode mode;
  // Points at one of the constant keys in the header, so it stays valid after the other fields are
  // moved out.
  const char* failure_key;
};

std::vector<mf::InputFile> plain_items(std::vector<std::string> files) {
  std::vector<mf::InputFile> items;
  items.reserve(files.size());
  for (auto& f : files)
    items.push_back(mf::InputFile{.absolute_path = std::move(f)});
  return items;
}

// An empty result means there is nothing to hand over and the problem has already been reported,
// so the caller just goes on.
std::optional<HandOver> hand_over_for(FsContextMenuEvent event) {
  return std::visit(
      [](auto&& e) -> std::optional<HandOver> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, event::OpenFiles>) {
          return HandOver{plain_items(std::move(e.files)), source::FsContextMenuAddFiles{},
                          mf::NewFilesMode::just_add, kOpenFilesErrorKey};
        } else if constexpr (std::is_same_v<E, event::Compress>) {
          return HandOver{plain_items(std::move(e.files)), source::FsContextMenuCompress{},
                          mf::NewFilesMode::trigger_if_idle, kCompressErrorKey};
        } else if constexpr (std::is_same_v<E, event::CompressHere>) {
          // Only the output directory is set: name, input-file behaviour and metadata copying
          // stay with the presets, as for files added by hand.
          auto items = plain_items(std::move(e.files));
          // The choice is stored per item, so files from different folders each go back to their
          // own: /c/1.mp4 to /c and /d/2.mp4 to /d.
          for (auto& item : items)
            item.params =
                mf::CurrentFileParams{.output_directory = common::OutputFileDirectoryParams{
                                          common::OutputFileDirectorySameAsInput{}}};
          return HandOver{std::move(items), source::FsContextMenuCompressHere{},
                          mf::NewFilesMode::trigger_if_idle, kCompressHereErrorKey};
        } else {
          // Takes every alternative not named above. A new event type with a `message` member
          // would compile and be reported here as malformed, so give it its own branch.
          analytics::report_non_fatal_error(kEventErrorKey, Error(std::move(e.message)));
          return std::nullopt;
        }
      },
      std::move(event));
}

}  // namespace

Handler fs_context_menu_handler_new(std::weak_ptr<shell::App> app) {
  auto [sender, receiver] = make_channel<FsContextMenuEvent>(kEventCapacity);
  // Held by shared pointer so that copies of the handler see the same slot, and a start through
  // one copy counts for all.
  auto state = std::make_shared<RuntimeState>();
  state->receiver.emplace(std::move(receiver));
  return Handler{.app = std::move(app), .sender = std::move(sender), .runtime_state = state};
}

void fs_context_menu_start(const Handler& handler, const LoopStarter& start_loop) {
  std::optional<Receiver<FsContextMenuEvent>> receiver;
  {
    std::lock_guard lock(handler.runtime_state->mutex);
    // Swapping with an empty optional leaves the slot empty. Moving from it would leave the slot
    // engaged with a moved-from receiver, and a second start would pass the check below. The lock
    // is released before the starter runs.
    receiver.swap(handler.runtime_state->receiver);
  }
  if (!receiver) return;
  if (start_loop) {
    start_loop(std::move(*receiver));
    return;
  }
  runtime::spawn_reported(shell::async_runtime().executor(),
                          fs_context_menu_event_loop(handler.app, std::move(*receiver)),
                          kLoopTaskKey);
}

// A malformed command line also parses to an event, so it too answers true and its report is left
// to the consumer.
bool fs_context_menu_dispatch_launch_args(const Handler& handler,
                                          const std::vector<std::string>& args) {
  auto event = parse_windows_launch_args(args);
  if (!event) return false;
  // Full or closed: dropped, and the launch counts as handled all the same.
  auto sender = handler.sender;
  (void)sender.try_send(std::move(*event));
  return true;
}

// The parameters are taken by value because the coroutine outlives the call that spawns it;
// references could dangle after the first suspension.
boost::asio::awaitable<void> fs_context_menu_event_loop(std::weak_ptr<shell::App> app,
                                                        Receiver<FsContextMenuEvent> events,
                                                        std::shared_ptr<mf::Intake> media_files) {
  if (!media_files) media_files = mf::app_intake(app);
  for (;;) {
    std::optional<FsContextMenuEvent> event = co_await events.async_receive();
    if (!event) co_return;
    auto hand_over = hand_over_for(std::move(*event));
    if (!hand_over) continue;
    const char* key = hand_over->failure_key;
    // The per-path statuses are the media-file handler's business; only a failure is ours.
    auto items = std::move(hand_over->items);
    auto from = std::move(hand_over->source);
    // The app is locked afresh for each hand-over and held until that one ends, so an idle
    // consumer does not keep it alive.
    auto handed = co_await mf::intake_add_files(*media_files, app.lock(), std::move(items),
                                                std::move(from), hand_over->mode);
    if (!handed) fs_context_menu_report_error(app, key, handed.error());
  }
}

void fs_context_menu_report_error(const std::weak_ptr<shell::App>& app, std::string_view key,
                                  const Error& error) {
  analytics::report_non_fatal_error(key, error);
  // The pointer is null once the app is gone; the event-loop tests run this way.
  frontend_events::emit_rust_error_event(app.lock(), key, error, error.debug_text());
}

}  // namespace tw::features::fscontextmenu
