// The debug-traces export: read every trace of one job ("current_file") or of every traced job
// ("all_files"), build the whole JSON text, and only then ask where to save it. One stored event
// that does not read fails the whole export, and no file is written. Every export failure is
// reported as "ext-export-debug-traces-error" and returned.
//
//   auto saved = co_await debug_traces_export(database, dialog, rt.blocking_executor(),
//                                             DebugTracesExportScope::current_file, job_id,
//                                             window.label());
//   // true: written; false: the user cancelled the dialog.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/debug_trace_dto.h"
#include "features/ext/engine/debug_traces.h"
#include "platform/dialogs/dialogs.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::features::ext::engine {

enum class DebugTracesExportScope : std::uint8_t { current_file, all_files };
constexpr auto wire_description(wire::For<DebugTracesExportScope>) {
  return wire::names<DebugTracesExportScope>("DebugTracesExportScope", "current_file", "all_files");
}

inline constexpr std::string_view kDebugTracesExportFileName = "tarnwhistle-debug-traces.json";

// The whole export text of a scope.
boost::asio::awaitable<Result<std::string>> debug_traces_export_text(
    const TraceDatabase& database, DebugTracesExportScope scope, std::optional<std::string> job_id);

// Builds the text, asks for the path in a dialog owned by the window labelled `owner`, writes
// the file on `blocking` through a temporary file beside it, so that a failed write (a full disk)
// leaves an earlier file at the path as it was. True when written, false when the dialog was
// cancelled.
boost::asio::awaitable<Result<bool>> debug_traces_export(const TraceDatabase& database,
                                                         platform::dialogs::DialogProvider& dialog,
                                                         boost::asio::any_io_executor blocking,
                                                         DebugTracesExportScope scope,
                                                         std::optional<std::string> job_id,
                                                         std::optional<std::string> owner);

}  // namespace tw::features::ext::engine
