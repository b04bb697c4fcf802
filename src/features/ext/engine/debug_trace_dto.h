// Dto: one debug trace as it leaves the back end, in the traces answer {"items":[…]} and in the
// export files {"debug_traces":[…]} and {"files":{job id:{"debug_traces":[…]},…}}. Its event is the
// stored text read back into the typed InnerEvent and written again, so members the reader does
// not know are gone and the form is always the current one. One stored event that does not read
// fails the whole list.
//
//   auto dtos = TW_TRY(debug_traces_to_dtos(records));
//   std::string body = debug_traces_response_serialize(dtos);   // {"items":[{"id":…,"event":{…}}]}
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/ext/engine/debug_event.h"
#include "features/ext/sql/debug_traces_table.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::features::ext::engine {

using sql::DebugTrace;

// One trace as sent out.
struct Dto {
  std::string id;
  std::string timestamp;
  std::string job_id;
  std::string input_file_path;
  std::optional<std::string> extension_name;
  InnerEvent event;
  bool operator==(const Dto&) const = default;
};

constexpr auto wire_description(wire::For<Dto>) {
  using namespace wire;
  return record("Dto", field("id", &Dto::id), field("timestamp", &Dto::timestamp),
                field("job_id", &Dto::job_id), field("input_file_path", &Dto::input_file_path),
                field("extension_name", &Dto::extension_name), field("event", &Dto::event));
}

// Reads the stored event back; a failure carries "debug-trace-entity-to-dto".
Result<Dto> debug_trace_to_dto(const DebugTrace& record);
// Every record converted, or the first failure.
Result<std::vector<Dto>> debug_traces_to_dtos(const std::vector<DebugTrace>& records);

// One member `name` holding the list.
void debug_trace_dto_serialize(wire::Writer& w, std::string_view name,
                               const std::vector<Dto>& dtos);
// {"debug_traces":[…]}
std::string debug_traces_export_file_serialize(const std::vector<Dto>& dtos);
// {"files":{…}}, job ids in ascending byte order.
std::string debug_traces_export_files_serialize(
    const std::map<std::string, std::vector<Dto>>& files);
// {"items":[…]}, the answer of the traces command.
std::string debug_traces_response_serialize(const std::vector<Dto>& dtos);

}  // namespace tw::features::ext::engine
