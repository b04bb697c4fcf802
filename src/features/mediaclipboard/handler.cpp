#include "features/mediaclipboard/handler.h"

namespace tw::features::mediaclipboard {

boost::asio::awaitable<void> media_clipboard_task(Handler, std::weak_ptr<platform::shell::App>,
                                                  std::weak_ptr<platform::shell::App>) {
  co_return;
}

}  // namespace tw::features::mediaclipboard
