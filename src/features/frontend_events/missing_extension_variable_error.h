// The error kind of an extension variable that has no value at all. The extension-variables
// storage raises it after queueing its notice; the back-end error event recognises it anywhere
// under added contexts and shows nothing, as the notice already reached the user.
#pragma once

#include "utils/error.h"

namespace tw::features::frontend_events {

inline constexpr ErrorKind kMissingExtensionVariableError{"missing-extension-variable"};

}  // namespace tw::features::frontend_events
