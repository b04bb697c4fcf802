/*
 * Turns stored trace rows into typed Dtos and writes lists of them as JSON text. Conversion comes
 * first and can fail; the serializers take converted Dtos and return plain strings. The three
 * document writers differ in their wrapping but share debug_trace_dto_serialize for the list, so
 * an entry has the same form in each.
 */
#include "features/ext/engine/debug_trace_dto.h"

namespace tw::features::ext::engine {

Result<Dto> debug_trace_to_dto(const DebugTrace& record) {
  auto event = deserialize_inner_event(record.event);
  // The context becomes the error's message, while the reader's own error stays reachable as the
  // root cause.
  if (!event) return fail(std::move(event).error().context("debug-trace-entity-to-dto"));
  return Dto{record.id,
             record.timestamp,
             record.job_id,
             record.input_file_path,
             record.extension_name,
             std::move(*event)};
}

Result<std::vector<Dto>> debug_traces_to_dtos(const std::vector<DebugTrace>& records) {
  std::vector<Dto> out;
  out.reserve(records.size());
  // The first failure in input order returns at once, and the Dtos built so far are dropped.
  for (const DebugTrace& r : records)
    out.push_back(TW_TRY(debug_trace_to_dto(r)));
  return out;
}

void debug_trace_dto_serialize(wire::Writer& w, std::string_view name,
                               const std::vector<Dto>& dtos) {
  // Writes a key and its array, so the caller must have an object open and close it afterwards.
  wire::write_member(w, name, dtos);
}

std::string debug_traces_export_file_serialize(const std::vector<Dto>& dtos) {
  std::string out;
  wire::Writer w(out);
  w.begin_object();
  debug_trace_dto_serialize(w, "debug_traces", dtos);
  w.end_object();
  return out;
}

std::string debug_traces_export_files_serialize(
    const std::map<std::string, std::vector<Dto>>& files) {
  std::string out;
  wire::Writer w(out);
  w.begin_object();
  w.key("files");
  w.begin_object();
  // A job with an empty list still gets its {"debug_traces":[]}.
  for (const auto& [job_id, dtos] : files) {
    w.key(job_id);
    w.begin_object();
    debug_trace_dto_serialize(w, "debug_traces", dtos);
    w.end_object();
  }
  w.end_object();
  w.end_object();
  return out;
}

std::string debug_traces_response_serialize(const std::vector<Dto>& dtos) {
  std::string out;
  wire::Writer w(out);
  w.begin_object();
  debug_trace_dto_serialize(w, "items", dtos);
  w.end_object();
  return out;
}

}  // namespace tw::features::ext::engine
