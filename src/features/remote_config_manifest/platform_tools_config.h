// PlatformToolsConfig: the `js_platform` section of the remote configuration manifest, the
// platform-tools module text and the three global names through which it meets the JavaScript
// host. A plain record here; the manifest reader gives it its document form.
//
//   PlatformToolsConfig tools{"platform", "__console", "__sleep", "export default {};"};
#pragma once

#include <string>

namespace tw::features::remote_config_manifest {

struct PlatformToolsConfig {
  std::string platform_tools_global_symbol;
  std::string console_bridge_global_symbol;
  std::string sleep_bridge_global_symbol;
  std::string platform_tools_code;
};

}  // namespace tw::features::remote_config_manifest
