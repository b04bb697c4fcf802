// What the media-file events carry besides the processing settings: one record per added file,
// one per tracked file at a start and at the end of a run, with the file's status.
//
// Every member is written, an absent one as null. A file's status is the one enumeration without
// a `type` member: "success", "idle", {"error":{"message":...,"stage":{...}}},
// {"progress":"indeterminate"} or {"progress":{"determinate":33.29999923706055}} (the reported
// single-precision percentage, widened; null when it is not finite).
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "features/analytics/events/processing_settings.h"
#include "features/common/media_file_source.h"
#include "features/common/media_files_execution_source.h"
#include "features/common/media_type.h"
#include "features/common/preset_params.h"
#include "features/ext/engine/job_records.h"
#include "utils/wire/wire.h"

namespace tw::features::analytics {

// Sizes, media type and parameters are optional, so a default-constructed record can be written
// and gives null for them. The has_ flags are plain bools and come out as false.
struct MediaFilesAddInputFileInfo {
  std::optional<common::MediaType> media_type;
  std::string input_file_extension;
  std::optional<std::uint64_t> input_size;
  std::optional<std::string> input_size_readable;
  bool has_file_params = false;
  bool has_presets_global = false;
  bool has_presets_override = false;
  std::optional<OutputFileDirectoryAnalytics> output_file_directory;
  std::optional<OutputFileNameAnalytics> output_file_name;
  std::optional<common::InputFileBehaviourParams> input_file_behaviour_params;
  std::optional<bool> enable_copy_fs_metadata;
  bool operator==(const MediaFilesAddInputFileInfo&) const = default;
};

namespace media_file_status {
// A job's reported percentage: a single-precision value, written as its exact double.
struct Percentage {
  float value = 0;
  // Converts implicitly from float, so a status can be built as Determinate{33.3f}.
  Percentage(float v = 0) : value(v) {}  // NOLINT: stands for the plain float
  // Compares as float, so a NaN percentage is not equal even to itself.
  bool operator==(const Percentage&) const = default;
};
}  // namespace media_file_status
}  // namespace tw::features::analytics

// A specialization of tw::wire::Codec has to be declared in a namespace that encloses tw::wire, so
// the analytics namespace is closed around it. It must also come before the first use of the codec
// for Percentage, hence its place ahead of the status types.
template <>
struct tw::wire::Codec<tw::features::analytics::media_file_status::Percentage> {
  static bool read(Node n, Context& c,
                   tw::features::analytics::media_file_status::Percentage& out) {
    return Codec<float>::read(n, c, out.value);
  }
  static void write(Writer& w, const tw::features::analytics::media_file_status::Percentage& p) {
    // JSON has no literal for NaN or infinity. Both become the same null, so the text no longer
    // tells which one it was.
    if (!std::isfinite(p.value)) {
      w.null();
    } else {
      // Widening is exact: 33.3f is the float nearest to 33.3, which prints as 33.29999923706055
      // once it is a double, while 12.5f has an exact value and prints as 12.5.
      w.f64(static_cast<double>(p.value));
    }
  }
};

namespace tw::features::analytics {
namespace media_file_status {
struct Success {
  bool operator==(const Success&) const = default;
};
struct Error {
  std::string message;
  ext::engine::JobStage stage;
  bool operator==(const Error&) const = default;
};
struct Idle {
  bool operator==(const Idle&) const = default;
};
struct Determinate {
  Percentage percentage;
  bool operator==(const Determinate&) const = default;
};
struct Indeterminate {
  bool operator==(const Indeterminate&) const = default;
};
// A named type over std::variant, which gives wire_description below something to describe. The
// inherited constructors let a Determinate or an Indeterminate convert to it, and comparison comes
// from the variant base.
struct ProgressKind : std::variant<Determinate, Indeterminate> {
  using variant::variant;
};
struct Progress {
  ProgressKind progress;
  bool operator==(const Progress&) const = default;
};

constexpr auto wire_description(tw::wire::For<ProgressKind>) {
  using namespace tw::wire;
  // `determinate` carries its percentage directly as the tag's value, as in {"determinate":12.5},
  // with no inner object naming the member; `indeterminate` has no data and is a bare string.
  return externally_tagged<ProgressKind>(
      "MediaFileProgress", newtype_variant<Determinate>("determinate", &Determinate::percentage),
      variant<Indeterminate>("indeterminate"));
}
}  // namespace media_file_status

struct MediaFileStatusAnalytics
    : std::variant<media_file_status::Success, media_file_status::Error, media_file_status::Idle,
                   media_file_status::Progress> {
  using variant::variant;
};

constexpr auto wire_description(tw::wire::For<MediaFileStatusAnalytics>) {
  using namespace tw::wire;
  using namespace media_file_status;
  // The tags stand in the order of the alternatives of MediaFileStatusAnalytics, and the message
  // for an unknown status lists them in that order. `error` has named members and so writes an
  // inner object, while `progress` passes straight to its ProgressKind.
  return externally_tagged<MediaFileStatusAnalytics>(
      "MediaFileStatus", variant<Success>("success"),
      variant<Error>("error", field("message", &Error::message), field("stage", &Error::stage)),
      variant<Idle>("idle"), newtype_variant<Progress>("progress", &Progress::progress));
}

struct MediaFileInfo {
  common::MediaFileSource source;
  std::optional<common::MediaFileExecutionSource> execution_source;
  common::MediaType media_type = common::MediaType::video;
  std::string input_file_extension;
  std::uint64_t input_size = 0;
  std::string input_size_readable;
  std::optional<std::string> output_format;
  std::optional<std::uint64_t> output_size;
  std::optional<std::string> output_size_readable;
  // Signed, because an output can be smaller than its input: the benchmark's sample pairs about
  // 1,000,000 bytes in and 500,000 out with -50.
  std::optional<std::int32_t> output_size_difference_percentage;
  std::optional<std::uint64_t> duration_millis;
  // Set explicitly because a default-constructed variant would hold its first alternative,
  // Success, and so report a file with no outcome yet as succeeded.
  MediaFileStatusAnalytics status = media_file_status::Idle{};
  bool operator==(const MediaFileInfo&) const = default;
};

constexpr auto wire_description(tw::wire::For<MediaFilesAddInputFileInfo>) {
  using namespace tw::wire;
  using I = MediaFilesAddInputFileInfo;
  return record("MediaFilesAddInputFileInfo", field("media_type", &I::media_type),
                field("input_file_extension", &I::input_file_extension),
                field("input_size", &I::input_size),
                field("input_size_readable", &I::input_size_readable),
                field("has_file_params", &I::has_file_params),
                field("has_presets_global", &I::has_presets_global),
                field("has_presets_override", &I::has_presets_override),
                field("output_file_directory", &I::output_file_directory),
                field("output_file_name", &I::output_file_name),
                field("input_file_behaviour_params", &I::input_file_behaviour_params),
                field("enable_copy_fs_metadata", &I::enable_copy_fs_metadata));
}

constexpr auto wire_description(tw::wire::For<MediaFileInfo>) {
  using namespace tw::wire;
  using I = MediaFileInfo;
  // Members whose type is not optional must be present on reading: leaving out `status` fails with
  // a missing-field error, while leaving out `output_size` gives nullopt.
  return record(
      "MediaFileInfo", field("source", &I::source), field("execution_source", &I::execution_source),
      field("media_type", &I::media_type), field("input_file_extension", &I::input_file_extension),
      field("input_size", &I::input_size), field("input_size_readable", &I::input_size_readable),
      field("output_format", &I::output_format), field("output_size", &I::output_size),
      field("output_size_readable", &I::output_size_readable),
      field("output_size_difference_percentage", &I::output_size_difference_percentage),
      field("duration_millis", &I::duration_millis), field("status", &I::status));
}

}  // namespace tw::features::analytics
