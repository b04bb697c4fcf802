// Start-up checkpoints: how long the program took to reach each named step of its start.
//
// The application start creates the one process-wide registry holding "entrypoint", the process
// start time in Unix milliseconds (taken once, at the first call of `process_start_millis`, and
// shared with every later reader). Every later checkpoint holds the milliseconds elapsed since
// that time. Recording before the registry exists, or after it was emptied, does nothing: a
// checkpoint is never queued.
//
//   tw::lib::create_startup_checkpoint_registry();
//   tw::lib::record_startup_checkpoint("entrypoint-after-plugins");
//   auto all = tw::lib::startup_checkpoints();   // {"entrypoint": 1765...,
//   "entrypoint-after-plugins": 3}
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tw::lib {

using CheckpointMillis = unsigned __int128;

inline constexpr std::string_view kEntrypointCheckpoint = "entrypoint";

// Milliseconds since the Unix epoch at the first call; every call answers the same value.
std::uint64_t process_start_millis();
// The same once the application start has recorded it (by creating the registry), else none.
std::optional<std::uint64_t> recorded_process_start_millis();

// Creates the registry holding "entrypoint"; when one exists already it is kept and false is
// answered.
bool create_startup_checkpoint_registry();

// Stores the milliseconds from "entrypoint" (0 when absent) to now under `name`, replacing an
// earlier value. Never fails.
void record_startup_checkpoint(std::string_view name);

// A copy of the registry, or nothing when none exists.
std::optional<std::map<std::string, CheckpointMillis>> startup_checkpoints();

// Empties the registry (it stays in place, so later records are dropped).
void clear_startup_checkpoints();

// Removes the registry altogether (tests that start over in one process).
void reset_startup_checkpoint_registry_for_tests();

std::string checkpoint_to_string(CheckpointMillis value);

}  // namespace tw::lib
