// `SharedAppState`: the values the front end reads once, built from the running web server's
// port, the file proxy's state and the configuration. Members are written in this order and with
// these names: is_debug, fs_proxy_server_url, fs_proxy_secret, mcp_server_url,
// embedded_web_server_url, output_file_custom_name_default_pattern. It carries the file proxy's
// secret to the program's own web views, never the API secret.
//
//   tw::wire::write_json(state);   // {"is_debug":false,"fs_proxy_server_url":"http://...",...}
#pragma once

#include <string>

#include "utils/wire/wire.h"

namespace tw::features::sharedstate {

struct SharedAppState {
  bool is_debug = false;
  std::string fs_proxy_server_url;
  std::string fs_proxy_secret;
  std::string mcp_server_url;
  std::string embedded_web_server_url;
  std::string output_file_custom_name_default_pattern;
  friend bool operator==(const SharedAppState&, const SharedAppState&) = default;
};

constexpr auto wire_description(wire::For<SharedAppState>) {
  using namespace tw::wire;
  using S = SharedAppState;
  return record("SharedAppState", field("is_debug", &S::is_debug),
                field("fs_proxy_server_url", &S::fs_proxy_server_url),
                field("fs_proxy_secret", &S::fs_proxy_secret),
                field("mcp_server_url", &S::mcp_server_url),
                field("embedded_web_server_url", &S::embedded_web_server_url),
                field("output_file_custom_name_default_pattern",
                      &S::output_file_custom_name_default_pattern));
}

}  // namespace tw::features::sharedstate
