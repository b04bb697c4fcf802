// IPC of the shell: a front-end request (command, arguments, calling window) and the responder
// that answers it once. The program's invoke handler takes a request and replies through the
// responder, on whatever thread it likes.
//
//   builder.invoke_handler([](shell::InvokeRequest request) {
//     request.responder.reply(Json("pong"));
//     return true;
//   });
#pragma once

#include "platform/shell/events.h"
#include "platform/shell/window.h"
#include "utils/error.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tw::platform::shell {

// The means to answer one front-end request. Copies share it; only the first reply counts.
class Responder {
 public:
  using Callback = std::function<void(Result<Json>)>;
  explicit Responder(Callback callback);
  void reply(Result<Json> result) const;
  bool replied() const;

 private:
  struct State {
    std::mutex mutex;
    Callback callback;
    bool replied = false;
  };
  std::shared_ptr<State> state_;
};

struct InvokeRequest {
  std::string command;
  Json args;
  Window window;  // the calling window, for the commands that inject it
  Responder responder;
};

// Takes one request; answers true when it took it (and will reply through the responder).
using InvokeHandler = std::function<bool(InvokeRequest)>;

}  // namespace tw::platform::shell
