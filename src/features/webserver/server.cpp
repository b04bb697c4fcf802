/*
 * Binds the loopback listener and runs the accept loop that hands each connection to its own
 * coroutine. A shared ServerState ties the parts together: the accept loop registers connections
 * in it, each connection removes itself when its coroutine ends, and the stop path reaches the
 * rest through it. The stop signal sets `stopping` and closes the acceptor, which wakes the loop;
 * the remaining connections are then ended in stages. Accepting and stopping run on one strand,
 * while connections run on strands of their own, so only the registry needs a mutex.
 */
#include "features/webserver/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "features/webserver/connection_impl.h"
#include "lib/runtime/run_on.h"
#include "lib/runtime/spawn_reported.h"

namespace tw::features::webserver {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Closes the descriptor unless it was handed on.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Leaves -1 behind, which the destructor skips, so ownership passes on exactly once.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::unexpected<Error> os_failure(int errnum, const char* key) {
  return fail(Error::os(errnum).context(key));
}

// Accept failures that say nothing about the listener: the next accept may well succeed.
bool passing_accept_failure(const std::error_code& ec) {
  // Codes of another category are treated as final, so callers must pass accept errors under the
  // system category.
  if (ec.category() != std::system_category()) return false;
  switch (ec.value()) {
    case ECONNABORTED:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EINTR:
    case EAGAIN:
    case EPROTO:
      return true;
    default:
      return false;
  }
}

// The live connections of one server, so that a stop can reach them.
struct Connections {
  std::mutex mutex;
  // Weak pointers, so that being listed does not keep a connection alive.
  std::map<std::uint64_t, std::weak_ptr<internal::LiveConnection>> live;
  std::uint64_t next = 0;

  std::uint64_t add(std::weak_ptr<internal::LiveConnection> c) {
    std::lock_guard lock(mutex);
    live.emplace(next, std::move(c));
    return next++;
  }
  void remove(std::uint64_t id) {
    std::lock_guard lock(mutex);
    live.erase(id);
  }
  bool empty() {
    std::lock_guard lock(mutex);
    return live.empty();
  }
  template <class F>
  void each(F f) {
    // Collects strong references under the lock and calls `f` after releasing it. A callback that
    // leads to `remove` therefore cannot deadlock, and no connection is destroyed while `f` uses
    // it.
    std::vector<std::shared_ptr<internal::LiveConnection>> all;
    {
      std::lock_guard lock(mutex);
      for (auto& [id, weak] : live)
        if (auto c = weak.lock()) all.push_back(std::move(c));
    }
    for (auto& c : all)
      f(*c);
  }
};

struct ServerState {
  ServerState(tcp::acceptor a, const ConnectionLimits& limits)
      : acceptor(std::move(a)),
        limits(limits),
        waiting(std::make_shared<internal::WaitingHeads>(limits.waiting_heads)) {}
  tcp::acceptor acceptor;
  bool stopping = false;  // on the accept strand
  Connections connections;
  const ConnectionLimits limits;
  const std::shared_ptr<internal::WaitingHeads> waiting;
};

asio::awaitable<void> run_connection(std::shared_ptr<internal::Connection<tcp::socket>> connection,
                                     std::shared_ptr<ServerState> state, std::uint64_t id) {
  // Runs however the coroutine ends, by return or exception. Without it a dead entry would stay in
  // the map and a stop would wait out its full time. The reference is good because the `state`
  // parameter outlives this local.
  struct Deregister {
    ServerState& state;
    std::uint64_t id;
    ~Deregister() { state.connections.remove(id); }
  } deregister{*state, id};
  co_await connection->run();
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Returns success when stopped and an error when the listener itself fails.
asio::awaitable<Result<void>> accept_loop(std::shared_ptr<ServerState> state, HandlerPtr handler,
                                          ServerFaults* faults) {
  for (;;) {
    // An injected fault takes the place of a real accept in this round.
    std::error_code failure = faults ? faults->accept_fault() : std::error_code();
    // One strand per connection: connections can run in parallel, while the work within one never
    // overlaps.
    const asio::any_io_executor strand = asio::make_strand(state->acceptor.get_executor());
    tcp::socket socket(strand);
    if (!failure) {
      boost::system::error_code ec;
      co_await state->acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
      // Rewrapped under the standard system category, which passing_accept_failure compares
      // against.
      if (ec) failure = std::error_code(ec.value(), std::system_category());
    }
    // Must come before the failure check: closing the acceptor aborts the pending accept, and that
    // error would otherwise be returned as a failed server. A socket accepted just as the stop
    // arrives is dropped here.
    if (state->stopping) co_return Result<void>();
    if (failure) {
      if (passing_accept_failure(failure)) {
        // Without the pause, a lasting shortage such as running out of descriptors would make this
        // loop spin.
        co_await sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      co_return fail(Error::os(failure.value()));
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const auto endpoint = socket.remote_endpoint(ignored);
    if (ignored) continue;  // gone already
    auto connection = std::make_shared<internal::Connection<tcp::socket>>(
        std::move(socket), endpoint.address(), handler, state->limits, state->waiting);
    // Registered before its coroutine is started, so the removal at its end cannot come before the
    // entry exists.
    const auto id = state->connections.add(connection);
    runtime::spawn_reported(strand, run_connection(std::move(connection), state, id),
                            "webserver-connection-task-failed");
  }
}

// Ends the connections: idle ones and streams at once, busy ones after their answer, and those
// still there after the grace period by force.
asio::awaitable<void> stop_connections(ServerState& state, std::chrono::milliseconds grace) {
  constexpr auto kPoll = std::chrono::milliseconds(5);
  state.connections.each([](internal::LiveConnection& c) { c.stop(); });
  // The wait polls, ending within about 5 ms of the last connection. With a grace of 200 ms the
  // whole stop takes roughly 300 ms at most, counting the 100 ms allowed after the forced close.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (!state.connections.empty() && std::chrono::steady_clock::now() < deadline)
    co_await sleep_for(kPoll);
  if (state.connections.empty()) co_return;
  state.connections.each([](internal::LiveConnection& c) { c.close_now(); });
  // A handler that is still running keeps its coroutine, but no longer its connection; the
  // server does not wait for it.
  const auto closing = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (!state.connections.empty() && std::chrono::steady_clock::now() < closing)
    co_await sleep_for(kPoll);
}

asio::awaitable<Result<void>> serve_on_strand(std::shared_ptr<ServerState> state,
                                              HandlerPtr handler, Receiver<Shutdown> shutdown,
                                              ServeOptions options) {
  const auto strand = co_await asio::this_coro::executor;
  // Captures nothing: the state and receiver are parameters and so live in the coroutine's own
  // frame, which may outlast this function.
  auto watch = [](std::shared_ptr<ServerState> state,
                  Receiver<Shutdown> shutdown) -> asio::awaitable<void> {
    // A sent value and the last sender's drop alike.
    co_await shutdown.async_receive();
    state->stopping = true;
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
  };
  asio::co_spawn(strand, watch(state, std::move(shutdown)), asio::detached);
  auto served = co_await accept_loop(state, std::move(handler), options.faults.get());
  // Repeats the watcher's work for the case where the loop ended by a failure and no signal came.
  // Connections still get their grace period then, and the failure is returned afterwards.
  state->stopping = true;
  boost::system::error_code ignored;
  state->acceptor.close(ignored);
  co_await stop_connections(*state, options.grace);
  co_return served;
}

}  // namespace

asio::awaitable<Result<void>> serve_http(tcp::acceptor listener, HandlerPtr handler,
                                         Receiver<Shutdown> shutdown, ServeOptions options) {
  auto state = std::make_shared<ServerState>(std::move(listener), options.limits);
  const asio::any_io_executor strand = asio::make_strand(state->acceptor.get_executor());
  auto serve = serve_on_strand(state, std::move(handler), std::move(shutdown), std::move(options));
  co_return co_await runtime::run_on(strand, std::move(serve));
}

// Any early return closes the socket through the guard. `errno` is copied into the argument of
// os_failure before that close can change it. Steps up to listen share one error key; later steps
// have their own.
Result<BoundListener> bind_loopback_listener(const asio::any_io_executor& executor,
                                             std::uint16_t port, ServerFaults* faults) {
  constexpr char kBind[] = "webserver-bind-loopback-error";
  FdGuard fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return os_failure(errno, kBind);
  const int on = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return os_failure(errno, kBind);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return os_failure(errno, kBind);
  if (::listen(fd.get(), 128) != 0) return os_failure(errno, kBind);

  auto injected = [&](BindStep step) {
    return faults ? faults->bind_fault(step) : std::error_code();
  };
  if (auto ec = injected(BindStep::kSetNonblocking))
    return os_failure(ec.value(), "webserver-bind-set-nonblocking-error");
  // The current flags are read first so that adding O_NONBLOCK does not clear the others.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return os_failure(errno, "webserver-bind-set-nonblocking-error");

  if (auto ec = injected(BindStep::kLocalAddr))
    return os_failure(ec.value(), "webserver-bind-local-addr-error");
  // Asked back from the socket because port 0 lets the system choose; the answer is in network
  // byte order, hence ntohs below.
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return os_failure(errno, "webserver-bind-local-addr-error");

  if (auto ec = injected(BindStep::kRegister))
    return os_failure(ec.value(), "webserver-bind-from-std-error");
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  acceptor.assign(tcp::v4(), fd.get(), ec);
  if (ec) return os_failure(ec.value(), "webserver-bind-from-std-error");
  // Only after a successful assign does the acceptor own the descriptor. Releasing earlier would
  // leak it on failure, and not releasing would close it twice.
  fd.release();
  return BoundListener{std::move(acceptor), ntohs(local.sin_port)};
}

}  // namespace tw::features::webserver
