// The one way every door hands files to processing (a window's drop, the HTTP API and the MCP
// tools, the watched folders, the clipboard, deep links, the context menu and a second launch).
// A door keeps its own parsing and its own answers; through `Intake` it checks what it was given
// (the automation doors), hands the files over with their source and mode, and then, through
// `intake_add_files`, has the pop-over shown when its source asks for it.
//
// `handler_intake` is the program's form over a media-file handler the caller holds, `app_intake`
// the form that looks the handler up in the application at each call; tests stand in their own
// (recording_hand_over.h, httpapi/test_support.h).
//
//   auto statuses = co_await intake_add_files(*intake, app, std::move(items),
//                                             source::WatchDirectories{},
//                                             NewFilesMode::trigger_if_idle, &settings);
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/mf/api_records.h"
#include "features/mf/handler.h"
#include "features/mf/input_file.h"
#include "features/mf/media_file_records.h"
#include "features/mf/media_file_source_rules.h"
#include "features/usersettings/storage.h"
#include "utils/error.h"

namespace tw::platform::shell {
class App;
}

namespace tw::features::mf {

inline constexpr char kHandlerUnavailableKey[] = "media-files-handler-unavailable";

// Taking thousands of files in frees as much again as their records keep, spread between them; a
// few files free too little to be worth the pages faulted in again after.
inline constexpr std::size_t kReleaseFreedAfterFiles = 1'000;

// Who hands the pages a large intake freed back: the intake once the files are handed over, or a
// door that frees more of its own after it (the HTTP API's answer names every file) and hands
// them back once that is freed too, rather than trimming the heap twice in one request.
enum class FreedPages : std::uint8_t { released_by_intake, left_to_door };

class Intake {
 public:
  virtual ~Intake() = default;
  // `mf_api_process_files`: one input per request item, in item order, or the first failing
  // check's text.
  virtual boost::asio::awaitable<std::expected<std::vector<InputFile>, std::string>> check(
      std::vector<ProcessFilesRequestItem> items) = 0;
  // `handle_new_files`: input path -> what became of it.
  virtual boost::asio::awaitable<Result<std::map<std::string, FileAddStatus>>> hand_over(
      std::vector<InputFile> items, MediaFileSource source, NewFilesMode mode) = 0;
};

// Over `handler`, which the intake keeps alive.
std::shared_ptr<Intake> handler_intake(std::shared_ptr<const Handler> handler);

// Over the handler registered in `app` at each call; "media-files-handler-unavailable" while the
// application is gone or no handler is registered.
std::shared_ptr<Intake> app_intake(std::weak_ptr<platform::shell::App> app);

// Hands the files over; when that succeeds and at least one path was taken (`Added` or
// `AlreadyExists`), shows the pop-over after files were added if the source's own setting says so:
// the HTTP API, the MCP tools, a deep link's compression, the watched folders and the clipboard
// monitor each have one; other sources never show it here. The setting is read from `settings`,
// else from the store registered in `app`; without a store, an application or a registered
// pop-over manager nothing is shown.
boost::asio::awaitable<Result<std::map<std::string, FileAddStatus>>> intake_add_files(
    Intake& intake, const std::shared_ptr<platform::shell::App>& app, std::vector<InputFile> items,
    MediaFileSource source, NewFilesMode mode,
    const usersettings::storage::Storage* settings = nullptr,
    FreedPages freed = FreedPages::released_by_intake);

}  // namespace tw::features::mf
