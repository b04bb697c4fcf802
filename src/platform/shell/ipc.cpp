#include "platform/shell/ipc.h"

#include "platform/shell/app.h"

#include <fmt/format.h>

#include <exception>

namespace tw::platform::shell {

Responder::Responder(Callback callback) : state_(std::make_shared<State>()) {
  state_->callback = std::move(callback);
}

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
  run_on_main_thread([self = shared_from_this(), label = std::move(label),
                      command = std::move(command), args = std::move(args),
                      on_reply = std::move(on_reply)]() mutable {
    Responder responder(std::move(on_reply));
    auto window = self->get_window(label);
    if (!window) {
      responder.reply(fail(fmt::format("window `{}` not found", label)));
      return;
    }
    constexpr std::string_view kPluginPrefix = "plugin:";
    if (command.starts_with(kPluginPrefix)) {
      // "plugin:{name}|{command}": the shell's own, never the program's dispatcher.
      const std::string_view rest = std::string_view(command).substr(kPluginPrefix.size());
      const auto bar = rest.find('|');
      const std::string_view name = rest.substr(0, bar);
      const std::string_view cmd = bar == std::string_view::npos ? "" : rest.substr(bar + 1);
      for (auto& p : self->plugins_) {
        if (p->name() != name) continue;
        if (auto r = p->invoke(*self, cmd, args)) {
          responder.reply(std::move(*r));
          return;
        }
      }
      responder.reply(fail(fmt::format("Command {} not found", command)));
      return;
    }
    bool handled = false;
    if (self->invoke_handler_) {
      try {
        handled = self->invoke_handler_(InvokeRequest{command, args, *window, responder});
      } catch (const std::exception& e) {
        responder.reply(fail(fmt::format("Command {} failed: {}", command, e.what())));
        return;
      }
    }
    if (!handled) responder.reply(fail(fmt::format("Command {} not found", command)));
  });
}

std::future<Result<Json>> App::invoke(std::string label, std::string command, Json args) {
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto future = promise->get_future();
  invoke(std::move(label), std::move(command), std::move(args),
         [promise](Result<Json> r) { promise->set_value(std::move(r)); });
  return future;
}

}  // namespace tw::platform::shell
