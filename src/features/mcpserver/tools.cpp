/*
 * Builds the records of the two tools and answers their calls. A call's arguments are first
 * reshaped to the member names the reader knows, then read into a request and put to the
 * media-files API. The statuses that come back are streamed through a `wire::Writer` straight into
 * the result's JSON text, and since nothing sorts that text afterwards, the order of the write
 * calls is the order of the members. Unreadable arguments end as an `RpcError`, a failing service
 * goes through `mcp_internal_error`, and a rejected file becomes a tool error result.
 */
#include "features/mcpserver/tools.h"

#include <algorithm>
#include <set>
#include <utility>
#include <variant>

#include "features/mcpserver/models/input_schemas.h"
#include "features/mcpserver/models/process_files_arguments.h"
#include "features/mcpserver/texts.h"
#include "features/mf/file_status_value.h"
#include "features/mf/httpapi/media_files_api.h"
#include "platform/shell/app.h"

namespace tw::features::mcpserver {

namespace asio = boost::asio;
using Json = nlohmann::json;
using mf::FileAddStatus;
using mf::FileStatus;
using mf::httpapi::FileStatusFilter;
using mf::httpapi::mf_api_get_file_statuses;

namespace {

constexpr std::string_view kProcessFilesTitle = "Process Files With Tarnwhistle";
constexpr std::string_view kListFilesTitle = "List Tarnwhistle Files";

// The start of a tool result: its one text item, up to the structured content's value.
void begin_result(wire::Writer& w, std::string_view text) {
  // The object opened here is still open on return, with a key written and no value after it. The
  // caller must write exactly one value and then one more `end_object`.
  w.begin_object();
  w.key("content");
  w.begin_array();
  w.begin_object();
  wire::write_member(w, "text", std::string(text));
  w.key("type");
  w.string("text");
  w.end_object();
  w.end_array();
  wire::write_member(w, "isError", false);
  w.key("structuredContent");
}

// Moves the first present alias to `name` when the object has no member `name`.
void move_alias(Json& object, const char* name, std::initializer_list<const char*> aliases) {
  // A member `name` wins even when its value is null: {"ids": null, "fileIds": ["x"]} stays as it
  // is and reads as no id filter.
  if (object.contains(name)) return;
  for (const char* alias : aliases) {
    const auto it = object.find(alias);
    if (it == object.end()) continue;
    // The value is moved out first because `erase` destroys the element that `it` points to.
    Json value = std::move(*it);
    object.erase(alias);
    object[name] = std::move(value);
    // Aliases are tried in list order and one at most is moved: with both "input_paths" and
    // "paths" present, "paths" stays behind under its own name.
    return;
  }
}

// No list and an empty list stay different: nullopt means no filter, while an empty set matches no
// file. Repeats collapse in the set.
std::optional<std::set<std::string>> as_set(std::optional<std::vector<std::string>> list) {
  if (!list) return std::nullopt;
  return std::set<std::string>(std::make_move_iterator(list->begin()),
                               std::make_move_iterator(list->end()));
}

void write_add_status(wire::Writer& w, const FileAddStatus& status) {
  w.begin_object();
  std::visit(
      [&w](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        // `Skipped` is the alternative without an id, so it has its own branch. A further
        // alternative with an `id` member would compile into the other branch and be written as
        // "AlreadyExists".
        if constexpr (std::is_same_v<S, mf::add_status::Skipped>) {
          wire::write_member(w, "reason", s.reason);
          w.key("type");
          w.string("Skipped");
        } else {
          wire::write_member(w, "id", s.id);
          w.key("type");
          w.string(std::is_same_v<S, mf::add_status::Added> ? "Added" : "AlreadyExists");
        }
      },
      static_cast<const FileAddStatus::variant&>(status));
  w.end_object();
}

}  // namespace

Json mcp_list_tools() {
  Json list_files = {{"name", kListFilesToolName},
                     {"title", kListFilesTitle},
                     {"description", texts::kListFilesDescription},
                     {"inputSchema", models::mcp_list_files_input_schema()},
                     {"annotations", {{"title", kListFilesTitle}, {"readOnlyHint", true}}}};
  Json process_files = {{"name", models::kProcessFilesToolName},
                        {"title", kProcessFilesTitle},
                        {"description", texts::kProcessFilesDescription},
                        {"inputSchema", models::mcp_process_files_input_schema()}};
  return Json::array({std::move(list_files), std::move(process_files)});
}

McpAnswer mcp_list_files_call(mf::httpapi::MediaFilesApi& api, Json arguments) {
  // A call without arguments is the same as one with {}: no filter, so the tracked files are all
  // listed.
  if (arguments.is_null()) arguments = Json::object();
  if (arguments.is_object()) {
    move_alias(arguments, "ids", {"fileIds", "file_ids"});
    move_alias(arguments, "inputPaths", {"input_paths", "paths"});
  }
  auto request = wire::read_value<ListFilesRequest>(arguments);
  if (!request) {
    return RpcError{kInvalidParams,
                    "Invalid arguments for " + std::string(kListFilesToolName) + ": " +
                        request.error().message() +
                        ". Use an object like {\"ids\": [\"file_123\"]} or {\"inputPaths\": "
                        "[\"/absolute/path.pdf\"]}.",
                    {}};
  }
  // With both lists given a file must be in both: ids {a, b} with paths {b, c} leave b.
  const FileStatusFilter filter{as_set(std::move(request->ids)),
                                as_set(std::move(request->input_paths))};
  auto statuses = mf_api_get_file_statuses(api, filter);
  if (!statuses) return mcp_internal_error(kListFilesErrorKey, statuses.error());

  McpResultText result;
  // Room for a typical status each, so that a long list is not copied as it grows.
  result.json.reserve(256 + statuses->size() * 512);
  wire::Writer w(result.json);
  begin_result(w, "Found " + std::to_string(statuses->size()) + " tracked file(s).");
  w.begin_object();
  w.key("files");
  w.begin_object();
  // The map's order is the ids' byte order, as an object's members go.
  for (const auto& [id, status] : *statuses) {
    w.key(id);
    mf::serialize_file_status(w, status);
  }
  // The three ends close the map of files, the structured content, and the result object that
  // `begin_result` left open.
  w.end_object();
  w.end_object();
  w.end_object();
  return result;
}

std::vector<ProcessFilesToolResponseItem> mcp_process_files_response_items(
    const std::vector<std::string>& paths, const std::map<std::string, FileAddStatus>& added,
    const std::map<std::string, FileStatus>& statuses) {
  std::vector<ProcessFilesToolResponseItem> items;
  items.reserve(paths.size());
  for (const auto& path : paths) {
    const auto entry = added.find(path);
    // A path the intake gave no status for is dropped, so there can be fewer items than paths.
    if (entry == added.end()) continue;
    ProcessFilesToolResponseItem item{path, entry->second, std::nullopt, std::nullopt};
    if (const auto* a = std::get_if<mf::add_status::Added>(&entry->second)) item.file_id = a->id;
    if (const auto* e = std::get_if<mf::add_status::AlreadyExists>(&entry->second))
      item.file_id = e->id;
    if (item.file_id) {
      // The status is looked up by id, not by path. A missing one is no error: the item keeps its
      // id and gets no current file.
      const auto status = statuses.find(*item.file_id);
      if (status != statuses.end()) item.current_file = status->second;
    }
    items.push_back(std::move(item));
  }
  return items;
}

// The coroutine takes both pointers by value, so its frame keeps the app and the API alive while
// it is suspended.
asio::awaitable<McpAnswer> mcp_process_files_call(std::shared_ptr<platform::shell::App> app,
                                                  std::shared_ptr<mf::httpapi::MediaFilesApi> api,
                                                  Json arguments) {
  // Arguments that are no object are read as they are, and refused by the reader.
  Json shaped;
  if (arguments.is_object()) {
    shaped = models::mcp_normalize_process_files_arguments(
        std::move(arguments.get_ref<Json::object_t&>()));
  } else if (arguments.is_null()) {
    shaped = models::mcp_normalize_process_files_arguments(std::nullopt);
  } else {
    shaped = std::move(arguments);
  }
  auto request = models::mcp_read_process_files_request(shaped);
  if (!request) {
    co_return RpcError{
        kInvalidParams,
        models::mcp_process_files_invalid_arguments_message(request.error().message()),
        {}};
  }
  // The paths are copied here because the files are moved into the validation below. The answer
  // needs them in request order with repeats, which the map `added` does not keep.
  std::vector<std::string> paths;
  paths.reserve(request->files.size());
  for (const auto& file : request->files)
    paths.push_back(file.input_file_absolute_path);

  const Json validation_properties = {{"tool", models::kProcessFilesToolName}};
  // One bad file refuses the whole call, before anything is handed in.
  auto items = models::mcp_process_files_validate(std::move(request->files));
  if (!items) {
    mcp_report_non_fatal_error(kProcessFilesValidationErrorKey, items.error(),
                               validation_properties);
    co_return models::mcp_tool_error_result(items.error().message());
  }
  auto inputs = co_await api->check(std::move(*items));
  if (!inputs) {
    mcp_report_non_fatal_error(kProcessFilesValidationErrorKey, Error(inputs.error()),
                               validation_properties);
    co_return models::mcp_tool_error_result(inputs.error());
  }
  // Named before the wait: an aggregate built inside a co_await is destroyed twice by g++ 12.
  mf::MediaFileSource source = mf::source::McpServer{};
  // From here on the files are handed in: an error answer further down does not take them back.
  auto added = co_await mf::intake_add_files(*api, app, std::move(*inputs), std::move(source),
                                             mf::NewFilesMode::trigger_if_idle);
  if (!added) co_return mcp_internal_error(kProcessFilesHandleErrorKey, added.error());

  std::set<std::string> ids;
  for (const auto& [path, status] : *added) {
    if (const auto* a = std::get_if<mf::add_status::Added>(&status)) ids.insert(a->id);
    if (const auto* e = std::get_if<mf::add_status::AlreadyExists>(&status)) ids.insert(e->id);
  }
  // When every path was skipped, `ids` is an empty set and not nullopt, so the read gives no
  // statuses instead of those of all tracked files.
  auto statuses = mf_api_get_file_statuses(*api, {std::move(ids), std::nullopt});
  if (!statuses) co_return mcp_internal_error(kProcessFilesStatusesErrorKey, statuses.error());

  const auto response = mcp_process_files_response_items(paths, *added, *statuses);
  McpResultText result;
  wire::Writer w(result.json);
  // The number is that of the items, skipped paths and repeats included: two skipped paths give
  // "Accepted 2 file(s)".
  begin_result(w, "Accepted " + std::to_string(response.size()) + " file(s). Poll " +
                      std::string(kListFilesToolName) + " to observe progress.");
  w.begin_object();
  w.key("files");
  w.begin_array();
  for (const auto& item : response) {
    w.begin_object();
    w.key("addStatus");
    write_add_status(w, item.add_status);
    w.key("currentFile");
    if (item.current_file)
      mf::serialize_file_status(w, *item.current_file);
    else
      w.null();
    // Without an id the member is still written, as null, so an item has the same four members
    // whatever became of its path.
    wire::write_member(w, "fileId", item.file_id);
    wire::write_member(w, "inputFileAbsolutePath", item.input_file_absolute_path);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  w.end_object();
  co_return result;
}

// `serialize_file_status`, used for the tool answers, sorts the members; this form does not, so
// the two texts differ while their values are equal.
void write_file_status_json(const FileStatus& status, wire::Writer& w) {
  wire::write(w, status);
}

}  // namespace tw::features::mcpserver
