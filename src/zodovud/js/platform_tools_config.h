// PlatformToolsConfig: the platform-tools module text and the three global names through which
// it meets the JavaScript host, as the `js_platform` section of the remote configuration manifest
// carries them; the host owns the record so that it needs nothing of the manifest's. All four
// members are required strings, none nullable; members of other names are skipped when read and
// never written.
//
//   PlatformToolsConfig tools{"platform", "__console", "__sleep", "export default {};"};
//   tw::wire::write_json(tools);
//   // {"platform_tools_global_symbol":"platform","console_bridge_global_symbol":"__console",...}
#pragma once

#include <string>

#include "utils/wire/describe.h"

namespace tw::zodovud::js {

struct PlatformToolsConfig {
  std::string platform_tools_global_symbol;
  std::string console_bridge_global_symbol;
  std::string sleep_bridge_global_symbol;
  std::string platform_tools_code;
  friend bool operator==(const PlatformToolsConfig&, const PlatformToolsConfig&) = default;
};

constexpr auto wire_description(wire::For<PlatformToolsConfig>) {
  using namespace tw::wire;
  using P = PlatformToolsConfig;
  return record("PlatformToolsConfig",
                field("platform_tools_global_symbol", &P::platform_tools_global_symbol),
                field("console_bridge_global_symbol", &P::console_bridge_global_symbol),
                field("sleep_bridge_global_symbol", &P::sleep_bridge_global_symbol),
                field("platform_tools_code", &P::platform_tools_code));
}

}  // namespace tw::zodovud::js
