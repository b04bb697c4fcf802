// JobParams: the parameters of one engine job as the scheduler resolved them, copied freely into
// the job's task, its iterations and the history row; and the job's effective presets (its
// override merged into its global presets).
//
//   JobParams job{.id = "file_1", .input_file_path = "/in/a.png", .media_type = MediaType::image};
//   auto presets = job_effective_presets(job);   // {"quality":80,...}
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "features/common/media_file_source.h"
#include "features/common/media_type.h"
#include "features/common/output_name_values.h"
#include "features/ext/jsbridge/models.h"
#include "utils/error.h"

namespace tw::features::ext::engine {

struct JobParams {
  std::string id;  // also the media file's id
  std::string input_file_path;
  // Its `input_file_size` is the input's size in bytes when the job was resolved.
  jsbridge::FilesParams files_params;
  nlohmann::json presets_global;
  nlohmann::json presets_override;  // null: no override
  common::MediaType media_type = common::MediaType::video;
  common::MediaFileSource source;
  // The output-name values read when the job was started; none: read at each name.
  std::optional<common::OutputNameValues> name_values;
  // Set once the job this run serves has left the job table. A restart of the same file puts a
  // new job under the same id, which the run must not take for its own; none outside a task.
  std::shared_ptr<const std::atomic<bool>> removed;
};

// The override merged deeply into the global presets; a null side yields the other side.
nlohmann::json job_effective_presets(const JobParams& job);

}  // namespace tw::features::ext::engine
