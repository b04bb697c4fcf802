#include "features/medianotifications/handler.h"

namespace tw::features::medianotifications {

boost::asio::awaitable<void> media_notifications_task(Handler, std::weak_ptr<platform::shell::App>,
                                                      std::weak_ptr<platform::shell::App>) {
  co_return;
}

}  // namespace tw::features::medianotifications
