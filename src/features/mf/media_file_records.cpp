/*
 * Writes a file's status as JSON with the members of its objects in ascending byte order, and
 * reduces the front end's record to the one reported outward. serialize_file_status opens the
 * outer object and passes the same writer on to the helpers for status, progress and stage.
 * Nothing here sorts, so the order of the calls is the order in the text, and a new member has to
 * be placed by hand.
 */
#include "features/mf/media_file_records.h"

#include "features/mf/file_status_value.h"

namespace tw::features::mf {

namespace {

using wire::write_member;

// Called at the place where "type" sorts, which is last in the objects here: after "percentage",
// "stage" and "alt_pressed".
void tag(wire::Writer& w, std::string_view type) {
  w.key("type");
  w.string(type);
}

// Member names in ascending byte order below, the tag "type" among them.
void write_stage(wire::Writer& w, std::string_view key, const JobStage& stage) {
  w.key(key);
  w.begin_object();
  write_member(w, "extensionName", stage.extension_name);
  write_member(w, "id", stage.id);
  write_member(w, "stageIndex", stage.stage_index);
  write_member(w, "totalStages", stage.total_stages);
  w.end_object();
}

void write_progress(wire::Writer& w, const MediaFileStatusProgressDto& progress) {
  w.key("progress");
  w.begin_object();
  if (const auto* d = std::get_if<progress::Determinate>(&progress)) {
    write_member(w, "percentage", d->percentage);
    tag(w, "determinate");
  } else {
    tag(w, "indeterminate");
  }
  w.end_object();
}

void write_status(wire::Writer& w, const MediaFileStatusDto& dto) {
  w.key("status");
  w.begin_object();
  // The visitor gets the plain variant base, hence the cast of the dto below.
  std::visit(
      [&w](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, status::Idle>) {
          tag(w, "idle");
        } else if constexpr (std::is_same_v<S, status::Pending>) {
          tag(w, "pending");
        } else if constexpr (std::is_same_v<S, status::Processing>) {
          write_progress(w, s.progress);
          write_stage(w, "stage", s.stage);
          tag(w, "processing");
        } else if constexpr (std::is_same_v<S, status::Completed>) {
          write_member(w, "durationMillis", s.duration_millis);
          write_stage(w, "stage", s.stage);
          tag(w, "completed");
        } else {
          // This branch is status::Error, the one alternative left. "error" goes before
          // "errorKind" because a prefix sorts first.
          write_member(w, "durationMillis", s.duration_millis);
          write_member(w, "error", s.error);
          write_member(w, "errorKind", s.error_kind);
          write_member(w, "relevantStderr", s.relevant_stderr);
          write_member(w, "relevantStdout", s.relevant_stdout);
          write_stage(w, "stage", s.stage);
          tag(w, "error");
        }
      },
      static_cast<const MediaFileStatusDto::variant&>(dto));
  w.end_object();
}

}  // namespace

void serialize_file_status(wire::Writer& w, const FileStatus& status) {
  w.begin_object();
  w.key("fileSource");
  // The main window's source has a second member, which must come before the tag.
  if (const auto* main = std::get_if<source::MainWindow>(&status.file_source)) {
    w.begin_object();
    write_member(w, "alt_pressed", main->alt_pressed);
    tag(w, "MAIN_WINDOW");
    w.end_object();
  } else {
    // The other sources carry their tag alone.
    wire::write(w, status.file_source);
  }
  write_member(w, "id", status.id);
  write_member(w, "inputFileSize", status.input_file_size);
  write_member(w, "inputPath", status.input_path);
  write_member(w, "mediaType", status.media_type);
  // {path, size} is in byte order already.
  write_member(w, "outputFiles", status.output_files);
  write_status(w, status.status);
  w.end_object();
}

// The values are matched by position with FileStatus's members, so the two orders must agree;
// swapping `id` and `input_path`, both strings, would still compile. The audio flag, presets,
// settings flag and thumbnail are left out.
FileStatus file_status_of(const MediaFileDto& dto) {
  return FileStatus{dto.id,           dto.media_type, dto.input_path, dto.input_file_size,
                    dto.output_files, dto.status,     dto.file_source};
}

}  // namespace tw::features::mf
