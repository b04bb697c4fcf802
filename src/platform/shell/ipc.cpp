/*
 * Runs a front-end command on the main thread and passes one answer to the caller's callback or
 * future. App::invoke finds the window, checks how deeply the arguments nest, and then sends the
 * command either to a plug-in, by its prefix, or to the program's invoke handler. Every way out
 * goes through a Responder, whose shared state lets the first reply through and drops later ones,
 * so a command may also be answered after invoke has finished.
 */
#include "platform/shell/ipc.h"

#include "platform/shell/app.h"
#include "utils/debug_text.h"
#include "utils/wire/json_reader.h"

#include <fmt/format.h>

#include <exception>

namespace tw::platform::shell {
namespace {

// The name as received, or its first characters when it is long.
std::string not_found_text(std::string_view command) {
  return fmt::format("Command {}{} not found", excerpt_head(command), excerpt_tail(command));
}

}  // namespace

Responder::Responder(Callback callback) : state_(std::make_shared<State>()) {
  state_->callback = std::move(callback);
}

// The flag is set under the lock and the callback runs outside it. Of two threads replying at once
// just one gets the callback, and the callback may itself ask replied() without a deadlock.
void Responder::reply(Result<Json> result) const {
  Callback cb;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->replied) return;
    state_->replied = true;
    cb = std::move(state_->callback);
  }
  if (cb) cb(std::move(result));
}

bool Responder::replied() const {
  std::lock_guard lock(state_->mutex);
  return state_->replied;
}

void App::invoke(std::string label, std::string command, Json args,
                 std::function<void(Result<Json>)> on_reply) {
  // Holding `self` keeps the App alive until the task has run; `mutable` lets the task move its
  // captures on.
  run_on_main_thread([self = shared_from_this(), label = std::move(label),
                      command = std::move(command), args = std::move(args),
                      on_reply = std::move(on_reply)]() mutable {
    Responder responder(std::move(on_reply));
    auto window = self->get_window(label);
    if (!window) {
      responder.reply(fail(fmt::format("window `{}` not found", label)));
      return;
    }
    // As the front end's message text would be read: before anything copies or walks the
    // arguments recursively, which a value nested some ten thousand levels deep would take past
    // the end of the stack.
    if (auto nesting = wire::check_nesting(args); !nesting) {
      responder.reply(fail(std::move(nesting).error()));
      return;
    }
    constexpr std::string_view kPluginPrefix = "plugin:";
    if (command.starts_with(kPluginPrefix)) {
      // "plugin:{name}|{command}": the shell's own, never the program's dispatcher.
      const std::string_view rest = std::string_view(command).substr(kPluginPrefix.size());
      // "plugin:dialog|open" gives the name "dialog" and the command "open". Without a bar the
      // whole rest is the name and the command is empty.
      const auto bar = rest.find('|');
      const std::string_view name = rest.substr(0, bar);
      const std::string_view cmd = bar == std::string_view::npos ? "" : rest.substr(bar + 1);
      for (auto& p : self->plugins_) {
        if (p->name() != name) continue;
        // An empty answer means the plug-in does not know the command; the search goes on, and
        // ends in "not found" when no other plug-in of that name takes it.
        if (auto r = p->invoke(*self, cmd, args)) {
          responder.reply(std::move(*r));
          return;
        }
      }
      responder.reply(fail(not_found_text(command)));
      return;
    }
    bool handled = false;
    if (self->invoke_handler_) {
      try {
        handled =
            self->invoke_handler_(InvokeRequest{command, std::move(args), *window, responder});
      } catch (const std::exception& e) {
        // If the handler had replied before it threw, this reply is dropped and the first one
        // stands.
        responder.reply(fail(fmt::format("Command {}{} failed: {}", excerpt_head(command),
                                         excerpt_tail(command), e.what())));
        return;
      }
    }
    // A handler that answered true has taken over the duty to reply, now or later.
    if (!handled) responder.reply(fail(not_found_text(command)));
  });
}

std::future<Result<Json>> App::invoke(std::string label, std::string command, Json args) {
  // Shared because std::function needs a callable it can copy, and a promise can only be moved.
  // The Responder's single call matters here: a second set_value would throw.
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto future = promise->get_future();
  invoke(std::move(label), std::move(command), std::move(args),
         [promise](Result<Json> r) { promise->set_value(std::move(r)); });
  return future;
}

}  // namespace tw::platform::shell
