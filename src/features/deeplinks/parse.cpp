#include "features/deeplinks/parse.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "features/analytics/report.h"
#include "features/deeplinks/file_entry.h"
#include "features/mf/api_records.h"
#include "utils/base64.h"
#include "utils/form_urldecode.h"
#include "utils/utf8.h"
#include "utils/wire/wire.h"

namespace tw::features::deeplinks {
namespace {

struct QueryPair {
  std::string name;
  std::string value;
};

std::vector<QueryPair> query_pairs(const std::optional<std::string>& query) {
  std::vector<QueryPair> pairs;
  if (!query) return pairs;
  std::string_view rest = *query;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    rest.remove_prefix(amp == std::string_view::npos ? rest.size() : amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    pairs.push_back({utf8_lossy(form_urldecode(name)), utf8_lossy(form_urldecode(value))});
  }
  return pairs;
}

class Query {
 public:
  explicit Query(const std::optional<std::string>& raw) : pairs_(query_pairs(raw)) {}

  // The first pair of that name wins.
  std::optional<std::string> single(std::string_view name) const {
    for (const QueryPair& p : pairs_) {
      if (p.name == name) return p.value;
    }
    return std::nullopt;
  }

  std::vector<std::string> list(std::string_view name) const {
    std::vector<std::string> unindexed;
    std::vector<std::pair<std::uint64_t, std::string>> indexed;
    for (const QueryPair& p : pairs_) {
      switch (const Bracket b = bracket_of(p.name, name); b.kind) {
        case Bracket::none:
          break;
        case Bracket::empty:
          unindexed.push_back(p.value);
          break;
        case Bracket::indexed:
          indexed.emplace_back(b.index, p.value);
          break;
      }
    }
    if (indexed.empty()) return unindexed;
    std::stable_sort(indexed.begin(), indexed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    out.reserve(indexed.size());
    for (auto& [index, value] : indexed)
      out.push_back(std::move(value));
    return out;
  }

  // File index -> text; a repeated index keeps its last value.
  std::map<std::uint64_t, std::string> indexed_map(std::string_view name) const {
    std::map<std::uint64_t, std::string> indexed;
    std::map<std::uint64_t, std::string> unindexed;
    for (const QueryPair& p : pairs_) {
      const Bracket b = bracket_of(p.name, name);
      if (b.kind == Bracket::indexed) indexed[b.index] = p.value;
      if (b.kind == Bracket::empty) unindexed.emplace(unindexed.size(), p.value);
    }
    return indexed.empty() ? unindexed : indexed;
  }

 private:
  struct Bracket {
    enum Kind { none, empty, indexed } kind = none;
    std::uint64_t index = 0;
  };

  // "N[]" or "N[k]" with k an unsigned decimal number that fits 64 bits, "+" allowed before it.
  static Bracket bracket_of(std::string_view pair_name, std::string_view name) {
    if (!pair_name.starts_with(name)) return {};
    pair_name.remove_prefix(name.size());
    if (!pair_name.starts_with('[') || !pair_name.ends_with(']') || pair_name.size() < 2) return {};
    std::string_view k = pair_name.substr(1, pair_name.size() - 2);
    if (k.empty()) return {Bracket::empty};
    if (k.starts_with('+')) k.remove_prefix(1);
    if (k.empty() || !std::all_of(k.begin(), k.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return {};
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(k.data(), k.data() + k.size(), value);
    if (ec != std::errc() || end != k.data() + k.size()) return {};
    return {Bracket::indexed, value};
  }

  std::vector<QueryPair> pairs_;
};

std::vector<std::string> file_paths(const Query& query) {
  std::vector<std::string> paths = query.list("file_paths");
  if (!paths.empty()) return paths;
  const std::optional<std::string> joined = query.single("file_paths");
  if (!joined) return paths;
  std::string_view rest = *joined;
  while (!rest.empty()) {
    const std::size_t bar = rest.find('|');
    if (bar != 0) paths.emplace_back(rest.substr(0, bar));
    rest.remove_prefix(bar == std::string_view::npos ? rest.size() : bar + 1);
  }
  return paths;
}

// A value given for every file, one per file, or not at all.
struct PerFile {
  std::vector<std::string> list;
  std::optional<std::string> single;

  bool given() const { return !list.empty() || single.has_value(); }
  std::optional<std::string> for_file(std::size_t i) const {
    if (!list.empty()) return i < list.size() ? std::optional(list[i]) : std::nullopt;
    return single;
  }
};

PerFile per_file(const Query& query, std::string_view name) {
  PerFile value{query.list(name), std::nullopt};
  if (value.list.empty()) value.single = query.single(name);
  return value;
}

constexpr std::array<std::pair<std::string_view, SettingsPage>, 8> kPages{{
    {"general", SettingsPage::General},
    {"compression", SettingsPage::Compression},
    {"jobs-history", SettingsPage::JobsHistory},
    {"main-window", SettingsPage::MainWindow},
    {"extensions", SettingsPage::Extensions},
    {"automation", SettingsPage::Automation},
    {"software-update", SettingsPage::SoftwareUpdate},
    {"about", SettingsPage::About},
}};

Result<std::optional<DeeplinkAction>> settings_open(const Query& query) {
  const std::optional<std::string> text = query.single("page");
  if (!text) return fail("missing-or-unsupported-settings-page");
  for (const auto& [page_text, page] : kPages) {
    if (page_text == *text) return SettingsOpen{page};
  }
  analytics::report_non_fatal_error("deeplinks-fallback", Error("fallback-page page=Fallback"),
                                    nlohmann::json{{"page", "Fallback"}});
  return SettingsOpen{SettingsPage::Fallback};
}

// The file's own settings and presets from its base64url JSON entry.
Result<mf::InputFile> entry_item(std::string path, std::string_view encoded) {
  auto bytes = strict_base64url_decode(encoded);
  if (!bytes)
    return fail(std::move(bytes).error().context("deeplink-compress-files-invalid-presets-base64"));
  auto entry = wire::read_json<DeeplinkFileEntry>(*bytes);
  if (!entry)
    return fail(std::move(entry).error().context("deeplink-compress-files-invalid-presets-json"));
  mf::InputFile item;
  item.absolute_path = std::move(path);
  item.params = mf::requested_file_params(entry->output_directory, entry->output_file_name,
                                          entry->input_file_behaviour);
  item.presets_override = std::move(entry->presets);
  return item;
}

Result<std::optional<DeeplinkAction>> files_compress(const Query& query) {
  std::vector<std::string> paths = file_paths(query);
  if (paths.empty()) return fail("deeplink-compress-files-missing-paths");
  const std::size_t n = paths.size();
  const PerFile quality = per_file(query, "quality");
  const PerFile output_format = per_file(query, "output_format");
  const std::map<std::uint64_t, std::string> presets = query.indexed_map("presets");
  std::optional<std::string> preset_id;
  if (auto id = query.single("preset_id")) {
    const std::string_view trimmed = trim_unicode_white_space(*id);
    if (!trimmed.empty()) preset_id = std::string(trimmed);
  }

  if (!presets.empty() && (quality.given() || output_format.given()))
    return fail("deeplink-compress-files-presets-conflict");
  if ((!quality.list.empty() && quality.list.size() != n) ||
      (!output_format.list.empty() && output_format.list.size() != n))
    return fail("deeplink-compress-files-count-mismatch");
  if (!presets.empty() && presets.rbegin()->first >= n)
    return fail("deeplink-compress-files-count-mismatch");

  FilesCompress action;
  action.preset_id = std::move(preset_id);
  action.files.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (auto it = presets.find(i); it != presets.end()) {
      action.files.push_back(TW_TRY(entry_item(std::move(paths[i]), it->second)));
      continue;
    }
    mf::InputFile item;
    item.absolute_path = std::move(paths[i]);
    if (quality.given() || output_format.given()) {
      nlohmann::json overrides = nlohmann::json::object();
      if (auto q = quality.for_file(i)) overrides["quality"] = {{"type", *q}};
      if (auto f = output_format.for_file(i)) overrides["outputFormat"] = {{"type", *f}};
      item.presets_override = std::move(overrides);
    }
    action.files.push_back(std::move(item));
  }
  return action;
}

}  // namespace

std::string_view settings_page_text(SettingsPage page) {
  for (const auto& [text, value] : kPages) {
    if (value == page) return text;
  }
  return "general";
}

Result<std::optional<DeeplinkAction>> deeplinks_parse(const ParsedUrl& url) {
  using Segments = std::vector<std::string_view>;
  if (url.host != "desktop") return std::nullopt;
  const Segments segments(url.segments.begin(), url.segments.end());
  const Query query(url.query);

  if (segments == Segments{"extensions", "external", "import"}) {
    std::optional<std::string> link = query.single("url");
    if (!link || trim_unicode_white_space(*link).empty())
      return fail("missing-extension-import-url");
    return ExtensionImport{std::move(*link)};
  }
  if (segments == Segments{"settings", "open"}) return settings_open(query);
  if (segments == Segments{"settings", "debug-traces"}) return DebugTraces{query.single("job_id")};
  if (segments == Segments{"files", "add"}) {
    std::vector<std::string> paths = file_paths(query);
    if (paths.empty()) return fail("deeplink-add-files-missing-paths");
    return FilesAdd{std::move(paths)};
  }
  if (segments == Segments{"files", "compress"}) return files_compress(query);
  return std::nullopt;
}

}  // namespace tw::features::deeplinks
