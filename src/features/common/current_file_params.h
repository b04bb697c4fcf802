// CurrentFileParams: one layer of a file's processing settings (the file's own, its source's or a
// saved preset's). Each of the four members is optional; an unset member leaves the choice to the
// layer below. Written with all four members present, null where unset, in this order:
// {"outputDirectory":…,"outputFileName":…,"inputFileBehaviour":…,"enableCopyFsMetadata":…}.
//
//   CurrentFileParams p;
//   p.input_file_behaviour = InputFileBehaviourParams::Keep{};
//   tw::wire::write_json(p);
//   // {"outputDirectory":null,"outputFileName":null,"inputFileBehaviour":{"type":"keep"},
//   //  "enableCopyFsMetadata":null}
#pragma once

#include <optional>

#include "features/common/preset_params.h"
#include "utils/wire/wire.h"

namespace tw::features::common {

struct CurrentFileParams {
  std::optional<OutputFileDirectoryParams> output_directory;
  std::optional<OutputFileNameParams> output_file_name;
  std::optional<InputFileBehaviourParams> input_file_behaviour;
  std::optional<bool> enable_copy_fs_metadata;
  bool operator==(const CurrentFileParams&) const = default;
};

constexpr auto wire_description(wire::For<CurrentFileParams>) {
  using namespace wire;
  return record("CurrentFileParams", field("outputDirectory", &CurrentFileParams::output_directory),
                field("outputFileName", &CurrentFileParams::output_file_name),
                field("inputFileBehaviour", &CurrentFileParams::input_file_behaviour),
                field("enableCopyFsMetadata", &CurrentFileParams::enable_copy_fs_metadata));
}

}  // namespace tw::features::common
