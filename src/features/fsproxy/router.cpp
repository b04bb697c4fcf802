#include "features/fsproxy/router.h"

#include <memory>
#include <utility>

#include "features/fsproxy/handler.h"

namespace tw::features::fsproxy {

Result<webserver::Router> fsproxy_build_router(platform::shell::App& app,
                                               const RuntimeState& runtime) {
  auto built = fsproxy_handler_state_new(app, runtime);
  if (!built) return fail(std::move(built).error());
  auto state = std::make_shared<const FsProxyHandlerState>(std::move(*built));
  auto handle =
      [state](webserver::Request& request) -> boost::asio::awaitable<webserver::Response> {
    const std::string_view target = request.target;
    const auto mark = target.find('?');
    auto query = fsproxy_read_query(mark == std::string_view::npos ? std::string_view()
                                                                   : target.substr(mark + 1));
    co_return co_await fsproxy_handle_request(*state, std::move(query), request);
  };
  webserver::Router router;
  router.route("/" + runtime.endpoint,
               webserver::MethodRouter().get(webserver::make_handler(std::move(handle))));
  return router;
}

}  // namespace tw::features::fsproxy
