// What a batch's source decides at intake: whether the batch first clears the idle list, whether
// it starts processing when nothing was busy, and whether its files belong to the pop-over; and
// `NewFilesMode`, the mode every caller of the intake passes beside the source.
//
//   media_file_source_replace_when_idle(source::MainWindow{true},
//   MainWindowFileDropBehaviour::add);
//   // true: Alt inverts "add"
//   media_file_source_in_popover(source::McpServer{});   // true
#pragma once

#include <cstdint>

#include "features/common/media_file_source.h"
#include "features/usersettings/main_window_file_drop_behaviour.h"
#include "utils/wire/wire.h"

namespace tw::features::mf {

using common::MediaFileSource;
namespace source = common::source;

enum class NewFilesMode : std::uint8_t { just_add, trigger_if_idle };

constexpr auto wire_description(wire::For<NewFilesMode>) {
  return wire::names<NewFilesMode>("NewFilesMode", "JUST_ADD", "TRIGGER_IF_IDLE");
}

// Only a main-window drop reads `drop_behaviour` (the intake reads the setting only then; an
// absent or unreadable setting is `add`).
bool media_file_source_replace_when_idle(const MediaFileSource& source,
                                         usersettings::MainWindowFileDropBehaviour drop_behaviour);
bool media_file_source_trigger_if_idle(const MediaFileSource& source);
bool media_file_source_in_popover(const MediaFileSource& source);

}  // namespace tw::features::mf
