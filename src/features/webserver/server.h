// The HTTP/1.1 server under the local web server: the loopback listener and the serving loop.
//
// `bind_loopback_listener` makes the listening socket on 127.0.0.1 (SO_REUSEADDR, so that a
// restart on an unchanged port is not refused while the old server's connections sit in
// TIME_WAIT; another program's listener on the port still refuses the bind). `serve_http`
// accepts connections and serves each as its own coroutine, with keep-alive, until the shutdown
// receiver completes (a sent value or every sender dropped). It then stops gracefully: the
// listener closes, idle connections and open streams end at once, a request still running after
// `grace` loses its connection. A passing accept failure (an aborted connection, too many open
// files) is retried after 100 ms; any other ends serving with its error.
//
// Requests: a head over 16 KiB is answered 431, a malformed one 400, each closing that
// connection only; a body is read only when the route asks (http.h). No request header is
// logged. A client that stalls is cut off by `ServeOptions::limits`: a head not complete in
// time, a body that stops arriving, a connection idle between requests are closed without an
// answer, and beyond a number of connections waiting for a head the one waiting longest is
// closed. A handler at work and a stream being sent are not limited.
//
//   auto [tx, rx] = tw::make_channel<Shutdown>(1);
//   auto bound = TW_TRY(bind_loopback_listener(executor, 0));
//   co_await serve_http(std::move(bound.listener), handler, std::move(rx), {});
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <system_error>

#include "features/webserver/http.h"
#include "utils/channel.h"
#include "utils/error.h"

namespace tw::features::webserver {

struct Shutdown {};

// The steps of binding where tests inject failures: the server's bind after the socket listens,
// and the free-port probe's bind and address read.
enum class BindStep { kSetNonblocking, kLocalAddr, kRegister, kProbeBind, kProbeLocalAddr };

// Test seam: failures injected into binding and accepting. The default injects nothing.
class ServerFaults {
 public:
  virtual ~ServerFaults() = default;
  // A non-zero code fails that step with it instead of running the step.
  virtual std::error_code bind_fault(BindStep) { return {}; }
  // A non-zero code stands for the next accept's result instead of accepting.
  virtual std::error_code accept_fault() { return {}; }
};

struct BoundListener {
  boost::asio::ip::tcp::acceptor listener;
  std::uint16_t port = 0;
};

// A listening socket on 127.0.0.1:`port` (0: the system chooses), backlog 128, registered with
// `executor`. Failures: "webserver-bind-loopback-error" (create, bind, listen),
// "webserver-bind-set-nonblocking-error", "webserver-bind-local-addr-error",
// "webserver-bind-from-std-error", each over the system's error; the socket is closed.
Result<BoundListener> bind_loopback_listener(const boost::asio::any_io_executor& executor,
                                             std::uint16_t port, ServerFaults* faults = nullptr);

struct ServeOptions {
  std::chrono::milliseconds grace{3000};
  ConnectionLimits limits;
  std::shared_ptr<ServerFaults> faults;
};

// Serves until shut down (success) or until accepting fails for good (the accept error).
boost::asio::awaitable<Result<void>> serve_http(boost::asio::ip::tcp::acceptor listener,
                                                HandlerPtr handler, Receiver<Shutdown> shutdown,
                                                ServeOptions options);

}  // namespace tw::features::webserver
