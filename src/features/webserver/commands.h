// The two proposal commands of the automation settings page: a new random API secret and a free
// loopback port for the manual port choice. Neither stores anything.
//
// The port probe binds 127.0.0.1 port 0 (listening, backlog 128), reads the port the system chose
// and closes the socket again; another program may take the port before the user saves it. Its
// failures answer the outermost key alone: "random-port-tcp-bind-error" or
// "random-port-tcp-local-addr-error".
//
//   auto port = co_await feature_webserver_generate_random_port();   // e.g. 41873
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

#include "features/webserver/server.h"
#include "utils/error.h"

namespace tw::features::webserver {

boost::asio::awaitable<Result<std::string>> feature_webserver_generate_random_secret();
boost::asio::awaitable<Result<std::uint16_t>> feature_webserver_generate_random_port();

// The probe behind the port command; `faults` injects its failures (BindStep::kProbeBind,
// BindStep::kProbeLocalAddr).
Result<std::uint16_t> random_free_port(ServerFaults* faults = nullptr);

}  // namespace tw::features::webserver
