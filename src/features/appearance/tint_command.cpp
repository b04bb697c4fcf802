#include "features/appearance/tint_command.h"

namespace tw::features::appearance {

boost::asio::awaitable<Result<void>> feature_appearance_update_window_tint_color(
    zodovud::config::RgbaColor, std::shared_ptr<platform::shell::App>) {
  co_return Result<void>{};
}

}  // namespace tw::features::appearance
