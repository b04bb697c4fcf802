// The `js_platform` section of the manifest is the JavaScript host's own platform-tools record;
// the manifest and its readers name it here.
#pragma once

#include "zodovud/js/platform_tools_config.h"

namespace tw::features::remote_config_manifest {

using zodovud::js::PlatformToolsConfig;

}  // namespace tw::features::remote_config_manifest
