// Starting a program that outlives the program: it is not our child once started (a double
// fork), leads a session of its own, has /dev/null as its three streams, inherits no other
// descriptor and no blocked signal, and nothing of it is kept. The start fails only when the
// program cannot be run; how it ends afterwards is nobody's concern.
//
//   TW_TRY(spawn_detached("/opt/tarnwhistle/tarnwhistle-remove-data", {manifest.string()}));
#pragma once

#include <string>
#include <vector>

#include "utils/error.h"

namespace tw::service::osexec {

// `program` is an absolute path. The error is the OS error of the start.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace tw::service::osexec
