#include "features/appiconprogress/handler.h"

namespace tw::features::appiconprogress {

boost::asio::awaitable<void> app_icon_progress_task(std::weak_ptr<platform::shell::App>,
                                                    std::weak_ptr<platform::shell::App>,
                                                    std::string) {
  co_return;
}

}  // namespace tw::features::appiconprogress
