/*
 * Forwards new files to the handler's intake and returns its result as it comes. The adapter
 * shares ownership of the handler, which therefore lives at least as long.
 */
#include "features/mf/hand_over.h"

#include "features/mf/intake/intake.h"

namespace tw::features::mf {
namespace {

class HandlerHandOver final : public MediaFilesHandOver {
 public:
  explicit HandlerHandOver(std::shared_ptr<const Handler> handler) : handler_(std::move(handler)) {}
  boost::asio::awaitable<Result<std::map<std::string, FileAddStatus>>> handle_new_files(
      std::vector<InputFile> items, MediaFileSource source, NewFilesMode mode) override {
    // The qualifier matters: a bare handle_new_files would find this member, not the free
    // function.
    co_return co_await mf::handle_new_files(*handler_, std::move(items), std::move(source), mode);
  }

 private:
  std::shared_ptr<const Handler> handler_;
};

}  // namespace

std::shared_ptr<MediaFilesHandOver> media_files_hand_over(std::shared_ptr<const Handler> handler) {
  return std::make_shared<HandlerHandOver>(std::move(handler));
}

}  // namespace tw::features::mf
