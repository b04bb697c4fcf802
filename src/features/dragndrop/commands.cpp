#include "features/dragndrop/commands.h"

namespace tw::features::dragndrop {

boost::asio::awaitable<Result<void>> feature_dragndrop_sync_current_change_count(
    std::shared_ptr<platform::shell::App>) {
  co_return Result<void>{};
}

}  // namespace tw::features::dragndrop
