// deeplinks_parse: the grammar of the program's links. One parsed link becomes a typed
// DeeplinkAction, "unsupported" (none: the link names nothing this grammar knows) or a failure
// whose message is a kebab-case key. It reads nothing from disk or settings and never checks
// paths, quality words or preset ids; whoever carries the action out does. Its one side effect is
// a "deeplinks-fallback" report for a settings page it does not know.
//
//   auto url = parse_url("tarnwhistle://desktop/settings/open?page=about");
//   auto action = deeplinks_parse(*url);
//   std::get<SettingsOpen>(**action).page;   // SettingsPage::About
//
// Query pairs are split at "&" and then at the first "=", and decoded as form data. A list N is
// read from the pairs "N[]" and "N[k]"; when any "N[k]" is present the list is those values in
// the stable order of k (gaps close up) and the "N[]" pairs are dropped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "features/deeplinks/url.h"
#include "features/mf/input_file.h"
#include "utils/error.h"

namespace tw::features::deeplinks {

// Compared byte for byte with the link's text; any other text is Fallback.
enum class SettingsPage {
  General,
  Compression,
  JobsHistory,
  MainWindow,
  Extensions,
  Automation,
  SoftwareUpdate,
  About,
  Fallback,
};

// The page text the settings window is opened with; Fallback opens "general".
std::string_view settings_page_text(SettingsPage page);

struct SettingsOpen {
  SettingsPage page = SettingsPage::General;
  bool operator==(const SettingsOpen&) const = default;
};

struct DebugTraces {
  std::optional<std::string> job_id;
  bool operator==(const DebugTraces&) const = default;
};

struct ExtensionImport {
  std::string url;
  bool operator==(const ExtensionImport&) const = default;
};

struct FilesAdd {
  std::vector<std::string> paths;  // never empty
  bool operator==(const FilesAdd&) const = default;
};

// One item per path, in the link's order. An item's `params` is the file's own override, set only
// when the link's entry chooses something; the saved-preset slots are left empty for whoever
// resolves `preset_id`.
struct FilesCompress {
  std::vector<mf::InputFile> files;  // never empty
  std::optional<std::string> preset_id;
  bool operator==(const FilesCompress&) const = default;
};

using DeeplinkAction =
    std::variant<SettingsOpen, DebugTraces, ExtensionImport, FilesAdd, FilesCompress>;

Result<std::optional<DeeplinkAction>> deeplinks_parse(const ParsedUrl& url);

}  // namespace tw::features::deeplinks
