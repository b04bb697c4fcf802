/*
 * Sends desktop notifications as Notify calls on the D-Bus session bus, and records each one
 * whether or not a bus is there. initialise looks for the bus address and tries a connection; show
 * records first and then, if an address was kept, makes the call on a blocking executor. Each call
 * opens and closes a connection of its own, so no bus handle is shared between threads. The
 * recorded list is guarded by mutex_.
 */
#include "platform/shell/plugins.h"

#include "lib/runtime/runtime.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <systemd/sd-bus.h>

#include <cstdlib>
#include <filesystem>

namespace tw::platform::shell {
namespace {

constexpr auto kNotifyTimeout = std::chrono::milliseconds(5000);

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusCloser>;

// sd-bus reports failure as a negative errno value, hence the change of sign.
Error bus_error(int r, std::string context) {
  return Error::os(-r).context(std::move(context));
}

Result<BusPtr> connect(const std::string& address) {
  sd_bus* raw = nullptr;
  if (int r = sd_bus_new(&raw); r < 0) return fail(bus_error(r, "session-bus-new"));
  // Owned from here on, so the early returns below release the connection too.
  BusPtr bus(raw);
  if (int r = sd_bus_set_address(bus.get(), address.c_str()); r < 0)
    return fail(bus_error(r, "session-bus-address"));
  // Must come before the start: it makes sd-bus greet the bus daemon with Hello, without which the
  // daemon would not accept method calls.
  sd_bus_set_bus_client(bus.get(), 1);
  if (int r = sd_bus_start(bus.get()); r < 0) return fail(bus_error(r, "session-bus-connect"));
  return bus;
}

// The variable wins; the socket in the runtime directory is the fallback. An empty variable counts
// as unset, and a path that can't be examined counts as no socket because the error goes to `ec`.
std::optional<std::string> session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return std::string(address);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const auto socket = std::filesystem::path(runtime) / "bus";
    std::error_code ec;
    if (std::filesystem::is_socket(socket, ec)) return "unix:path=" + socket.string();
  }
  return std::nullopt;
}

}  // namespace

Result<void> notify_on_session_bus(const std::string& address, const std::string& app_name,
                                   const Notification& n, std::chrono::milliseconds timeout) {
  auto bus = TW_TRY(connect(address));
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus.get(), &call, "org.freedesktop.Notifications",
                                         "/org/freedesktop/Notifications",
                                         "org.freedesktop.Notifications", "Notify");
  if (r < 0) return fail(bus_error(r, "notification-call-new"));
  std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)> message(call,
                                                                           &sd_bus_message_unref);
  // The arguments must follow the order of the Notify signature: name, the id to replace (0 for a
  // new notification), an empty icon, title and body.
  r = sd_bus_message_append(call, "susss", app_name.c_str(), 0u, "", n.title.c_str(),
                            n.body.c_str());
  // Two empty arrays, for actions and hints, then -1, which leaves the display time to the
  // service. Each step runs only if the one before succeeded, so `r` keeps the first error.
  if (r >= 0) r = sd_bus_message_append(call, "as", 0);
  if (r >= 0) r = sd_bus_message_append(call, "a{sv}", 0);
  if (r >= 0) r = sd_bus_message_append(call, "i", -1);
  if (r < 0) return fail(bus_error(r, "notification-call-append"));
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // Blocks until the answer or the timeout, which sd-bus takes in microseconds: 5000 ms becomes
  // 5000000.
  r = sd_bus_call(bus.get(), call,
                  static_cast<std::uint64_t>(
                      std::chrono::duration_cast<std::chrono::microseconds>(timeout).count()),
                  &error, &reply);
  // The answer's content is not used. On failure `reply` is still null, which unref accepts.
  sd_bus_message_unref(reply);
  if (r < 0) {
    // The D-Bus error name tells more than the errno value, so it is preferred when there is one.
    std::string text = error.name
                           ? fmt::format("{}: {}", error.name, error.message ? error.message : "")
                           : Error::os(-r).message();
    sd_bus_error_free(&error);
    return fail(Error(std::move(text)).context("notification-notify"));
  }
  return {};
}

Result<void> NotificationPlugin::initialise(App& app) {
  app_name_ = app.context().identity.product_name;
  if (auto address = session_bus_address()) {
    // A trial only: this connection closes at the end of the block, and just the address is kept.
    // A missing bus is logged and not returned as an error, so it does not stop the application
    // from starting.
    if (auto bus = connect(*address)) {
      bus_ = std::move(address);
      return {};
    } else {
      spdlog::info("notifications are recorded only: the session bus does not answer: {}",
                   bus.error().full_text());
      return {};
    }
  }
  spdlog::info("notifications are recorded only: no session bus");
  return {};
}

boost::asio::awaitable<Result<void>> NotificationPlugin::show(Notification n) {
  {
    std::lock_guard lock(mutex_);
    // Recorded before the call, so a notification that fails on the bus is in the list as well.
    shown_.push_back(n);
  }
  if (!bus_) co_return Result<void>();
  // The task owns copies of all it needs and does not touch the plug-in from the blocking thread.
  auto call = [address = *bus_, name = app_name_, n = std::move(n)] {
    return notify_on_session_bus(address, name, n, kNotifyTimeout);
  };
  co_return co_await runtime::run_blocking(async_runtime().blocking_executor(), std::move(call),
                                           "notification-show-task-failed");
}

}  // namespace tw::platform::shell
