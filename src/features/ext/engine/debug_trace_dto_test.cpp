/*
 * Checks conversion and serialization by comparing whole JSON strings, so member order, nulls and
 * spacing count as much as the values. Rows come from a helper with a fixed timestamp and path,
 * which leaves the id, job, event text and extension to vary.
 */
#include <gtest/gtest.h>

#include "features/ext/engine/debug_trace_dto.h"

namespace tw::features::ext::engine {
namespace {

DebugTrace stored(std::string id, std::string job, std::string event,
                  std::optional<std::string> ext = std::nullopt) {
  return DebugTrace{std::move(id),  "2026-01-01 00:00:00.000", std::move(job), "/in/a.mp4",
                    std::move(ext), std::move(event)};
}

TEST(DebugTraceDto, WritesTheTypedEventAgainNotTheStoredText) {
  // Tag last, an unknown member, error_message absent: sent in the current form.
  auto dto = debug_trace_to_dto(
      stored("t1", "j", R"( {"is_success":true,"note":[1],"type":"JobFinished"} )"));
  // Stops the test here on failure, since the next check dereferences dto.
  ASSERT_TRUE(dto) << dto.error().full_text();
  // The type moves to the front, note is dropped, and the absent error_message and extension_name
  // are written as null instead of being left out.
  EXPECT_EQ(debug_traces_response_serialize({*dto}),
            R"({"items":[{"id":"t1","timestamp":"2026-01-01 00:00:00.000","job_id":"j",)"
            R"("input_file_path":"/in/a.mp4","extension_name":null,"event":{"type":"JobFinished",)"
            R"("is_success":true,"error_message":null}}]})");
  auto with_ext = debug_trace_to_dto(stored("t2", "j", R"({"type":"JobEnqueued"})", "video"));
  ASSERT_TRUE(with_ext);
  EXPECT_EQ(
      debug_traces_export_file_serialize({*with_ext}),
      R"({"debug_traces":[{"id":"t2","timestamp":"2026-01-01 00:00:00.000","job_id":"j",)"
      R"("input_file_path":"/in/a.mp4","extension_name":"video","event":{"type":"JobEnqueued"}}]})");
}

TEST(DebugTraceDto, OneUnreadableEventFailsTheWholeList) {
  // The bad record sits between two good ones, so neither an earlier nor a later success rescues
  // the list.
  auto list = debug_traces_to_dtos({stored("t1", "j", R"({"type":"JobEnqueued"})"),
                                    stored("t2", "j", R"({"type":"NoSuchEvent"})"),
                                    stored("t3", "j", R"({"type":"JobEnqueued"})")});
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "debug-trace-entity-to-dto");
  // A result of 0 means the text starts with this prefix; the variant names that follow are not
  // pinned.
  EXPECT_EQ(list.error().root_cause().rfind("unknown variant `NoSuchEvent`, expected one of", 0),
            0u);
  // In turn: a second value after the event, empty text, broken JSON, and a JobError with nothing
  // but its type.
  for (const char* text : {R"({"type":"JobEnqueued"} {})", "", "[[[", R"({"type":"JobError"})"}) {
    EXPECT_FALSE(debug_trace_to_dto(stored("t", "j", text))) << text;
  }
}

TEST(DebugTraceDto, ExportFilesAreSortedByByteValueOfJobIds) {
  EXPECT_EQ(debug_traces_export_file_serialize({}), R"({"debug_traces":[]})");
  EXPECT_EQ(debug_traces_export_files_serialize({}), R"({"files":{}})");
  std::map<std::string, std::vector<Dto>> files;
  // Inserted out of order on purpose: 'B' is 0x42 and 'a' is 0x61, so job-B comes before job-a,
  // which a case-insensitive sort would reverse.
  files["job-b"] = {};
  files["job-B"] = {};
  files["job-a"] = {};
  EXPECT_EQ(debug_traces_export_files_serialize(files),
            R"({"files":{"job-B":{"debug_traces":[]},"job-a":{"debug_traces":[]},)"
            R"("job-b":{"debug_traces":[]}}})");
}

}  // namespace
}  // namespace tw::features::ext::engine
