#include "features/filepreview/preview_cleanup.h"

namespace tw::features::filepreview {

// The preview opens nothing of its own yet, so there is nothing to release.
boost::asio::awaitable<void> file_preview_cleanup_on_close(std::shared_ptr<platform::shell::App>) {
  co_return;
}

}  // namespace tw::features::filepreview
