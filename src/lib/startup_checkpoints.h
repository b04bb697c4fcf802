// Start-up checkpoints: how long the program took to reach each named step of its start.
//
// The application start creates the one process-wide registry holding "entrypoint", the process
// start time in Unix milliseconds (taken once, at the first call of `process_start_millis`, and
// shared with every later reader). Every later checkpoint holds the milliseconds elapsed since
// that time, negative when the clock was set back in between. The front end's report takes the
// map out for good: recording before the registry exists, or after the report, does nothing, and
// a checkpoint is never queued.
//
//   tw::lib::create_startup_checkpoint_registry();
//   tw::lib::record_startup_checkpoint("entrypoint-after-plugins");
//   auto all = tw::lib::take_startup_checkpoints();   // {"entrypoint": 1765...,
//   "entrypoint-after-plugins": 3}
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tw {
class Clock;
}

namespace tw::lib {

// Signed: a checkpoint after the clock was set back is negative.
using CheckpointMillis = __int128;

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

// A copy of the map, or nothing when no registry exists or the map was taken.
std::optional<std::map<std::string, CheckpointMillis>> startup_checkpoints();
// Takes the map out, leaving none: from then on nothing is recorded. Nothing when no registry
// exists or the map was taken before.
std::optional<std::map<std::string, CheckpointMillis>> take_startup_checkpoints();

// Removes the registry altogether (tests that start over in one process).
void reset_startup_checkpoint_registry_for_tests();
// The clock checkpoints read; nullptr restores the system clock (tests).
void set_startup_checkpoint_clock_for_tests(std::shared_ptr<const Clock> clock);

std::string checkpoint_to_string(CheckpointMillis value);

}  // namespace tw::lib
