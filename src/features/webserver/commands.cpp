/*
 * Answers two proposals of the settings page: the secret comes from the user settings code, the
 * port from a short-lived loopback listener. Both coroutines finish without suspending, so the
 * probe's socket calls run on the caller's thread.
 */
#include "features/webserver/commands.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "features/usersettings/embedded_webserver_store.h"

namespace tw::features::webserver {

boost::asio::awaitable<Result<std::string>> feature_webserver_generate_random_secret() {
  co_return usersettings::new_random_secret();
}

boost::asio::awaitable<Result<std::uint16_t>> feature_webserver_generate_random_port() {
  co_return random_free_port();
}

Result<std::uint16_t> random_free_port(ServerFaults* faults) {
  // True when the fault object returns a non-zero error for the step; the error itself is dropped.
  auto injected = [&](BindStep step) { return faults && faults->bind_fault(step); };
  // Only the key answers: the system error behind it stays out of the front end's toast.
  if (injected(BindStep::kProbeBind)) return fail("random-port-tcp-bind-error");
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail("random-port-tcp-bind-error");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 128) != 0) {
    ::close(fd);
    return fail("random-port-tcp-bind-error");
  }
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // Kept in a variable so that the socket is closed on success and failure alike.
  const bool readable = !injected(BindStep::kProbeLocalAddr) &&
                        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
  ::close(fd);
  if (!readable) return fail("random-port-tcp-local-addr-error");
  // The port arrives in network byte order: unconverted, 41873 (0xA391) would read as 37283
  // (0x91A3) on a little-endian machine.
  return ntohs(local.sin_port);
}

}  // namespace tw::features::webserver
