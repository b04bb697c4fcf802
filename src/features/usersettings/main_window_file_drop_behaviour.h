// MainWindowFileDropBehaviour: the user setting "main_window_file_drop_behaviour", whether files
// dropped on the main window join the list ("add", the default) or take the place of its idle
// files ("replace"). Holding Alt during the drop inverts it.
//
//   tw::wire::read_json<MainWindowFileDropBehaviour>("\"replace\"");
#pragma once

#include <cstdint>

#include "utils/wire/wire.h"

namespace tw::features::usersettings {

enum class MainWindowFileDropBehaviour : std::uint8_t { add, replace };

constexpr auto wire_description(wire::For<MainWindowFileDropBehaviour>) {
  return wire::names<MainWindowFileDropBehaviour>("MainWindowFileDropBehaviour", "add", "replace");
}

}  // namespace tw::features::usersettings
