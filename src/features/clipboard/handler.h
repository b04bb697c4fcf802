// The clipboard handler: the program's one way to the system clipboard. A shared lock with no
// data serialises every read and write, so that two of the program's accesses never hold the
// clipboard at once; copies share the lock. It gives no exclusion against other programs: the
// clipboard layer's own retries deal with those.
//
// Each operation is synchronous under the lock, opens and closes the clipboard inside it and
// wraps its failure in its own context key; it is never held across an await.
//
//   TW_TRY(app.state<Handler>()->set_file_list({"/home/u/out.mp4"}));
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clipboard/clipboard.h"
#include "utils/error.h"

namespace tw::features::clipboard {

inline constexpr char kSetTextKey[] = "clipboard-handler-set-text";
inline constexpr char kSetFileListKey[] = "clipboard-handler-set-file-list";
inline constexpr char kGetFileListKey[] = "clipboard-handler-get-file-list";
inline constexpr char kNoPathResolved[] = "no path of the file list could be resolved";

struct Handler {
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<platform::clipboard::Clipboard> clipboard =
      platform::clipboard::process_clipboard();

  // The text as the clipboard's only content.
  Result<void> set_text(std::string text) const;
  // Adds the paths, each resolved to its real path (those that do not resolve are left out),
  // beside what the clipboard holds.
  Result<void> set_file_list(const std::vector<std::filesystem::path>& paths) const;
  // The clipboard's file list; empty when it holds none or one with an empty entry.
  Result<std::vector<std::filesystem::path>> get_file_list() const;
};

}  // namespace tw::features::clipboard
