#include "features/deeplinks/parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "features/analytics/report.h"
#include "features/deeplinks/fuzz.h"
#include "support/mutation_run.h"
#include "utils/base64.h"
#include "utils/wire/wire.h"

namespace tw::features::deeplinks {
namespace {

using analytics::ScopedRecordingReports;

constexpr std::string_view kPageNames[] = {
    "General",    "Compression",    "JobsHistory", "MainWindow", "Extensions",
    "Automation", "SoftwareUpdate", "About",       "Fallback",
};

// The compact JSON of a value without its null members: an unset choice is simply absent.
std::string without_nulls(const nlohmann::ordered_json& value) {
  nlohmann::ordered_json copy = value;
  if (copy.is_object()) {
    for (auto it = copy.begin(); it != copy.end();) {
      it = it->is_null() ? copy.erase(it) : std::next(it);
    }
  }
  return copy.dump();
}

// "path params presets" per item, "-" for an override that is not set.
std::string described_item(const mf::InputFile& f) {
  const bool saved_slots_empty =
      !f.has_source_settings_override.value && !f.source_params && !f.presets_global;
  return fmt::format(
      "{} {} {}{}", f.absolute_path,
      f.params ? without_nulls(nlohmann::ordered_json::parse(wire::write_json(*f.params))) : "-",
      f.presets_override ? f.presets_override->dump() : "-",
      saved_slots_empty ? "" : " (saved slots set)");
}

std::string described_action(const DeeplinkAction& action) {
  struct Describe {
    std::string operator()(const SettingsOpen& a) const {
      return fmt::format("settings {} ({})", kPageNames[static_cast<int>(a.page)],
                         settings_page_text(a.page));
    }
    std::string operator()(const DebugTraces& a) const {
      return a.job_id ? fmt::format("debug-traces \"{}\"", *a.job_id) : "debug-traces none";
    }
    std::string operator()(const ExtensionImport& a) const {
      return fmt::format("import \"{}\"", a.url);
    }
    std::string operator()(const FilesAdd& a) const { return fmt::format("add {}", a.paths); }
    std::string operator()(const FilesCompress& a) const {
      std::vector<std::string> items;
      for (const mf::InputFile& f : a.files)
        items.push_back(described_item(f));
      return fmt::format("compress {}{}", fmt::join(items, "; "),
                         a.preset_id ? fmt::format(" preset \"{}\"", *a.preset_id) : "");
    }
  };
  return std::visit(Describe{}, action);
}

// The outcome of one link as a text, with the reports it caused.
std::string outcome(std::string_view link) {
  ScopedRecordingReports reports;
  auto url = parse_url(link);
  if (!url) return "no url: " + url.error().message();
  auto parsed = deeplinks_parse(*url);
  std::string out = !parsed   ? "error: " + parsed.error().full_text()
                    : *parsed ? described_action(**parsed)
                              : "unsupported";
  for (const analytics::NonFatalReport& r : reports.reports()) {
    out += fmt::format(" [reported {}: {} {}]", r.key, fmt::join(r.causes, ": "),
                       r.payload ? r.payload->dump() : "-");
  }
  return out;
}

struct Row {
  std::string link;
  std::string expected;
};

void expect_outcomes(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    EXPECT_EQ(outcome(row.link), row.expected) << row.link;
  }
}

// One row per form, reader and edge case of the grammar.
std::vector<Row> grammar_rows() {
  const std::string add = "tarnwhistle://desktop/files/add?";
  return {
      // Settings pages, compared byte for byte; the first "page" wins.
      {"tarnwhistle://desktop/settings/open?page=about", "settings About (about)"},
      {"tarnwhistle://desktop/settings/open?page=jobs-history",
       "settings JobsHistory (jobs-history)"},
      {"tarnwhistle://desktop/settings/open?page=About",
       "settings Fallback (general) [reported deeplinks-fallback: fallback-page page=Fallback "
       "{\"page\":\"Fallback\"}]"},
      {"tarnwhistle://desktop/settings/open?page=about&page=general", "settings About (about)"},
      {"tarnwhistle://desktop/settings/open?page=",
       "settings Fallback (general) [reported "
       "deeplinks-fallback: fallback-page page=Fallback {\"page\":\"Fallback\"}]"},
      {"tarnwhistle://desktop/settings/open?pages=about",
       "error: missing-or-unsupported-settings-page"},
      {"tarnwhistle://desktop/settings/open", "error: missing-or-unsupported-settings-page"},
      // Links that name nothing the grammar knows.
      {"tarnwhistle://desktop/settings/open/?page=about", "unsupported"},
      {"tarnwhistle://Desktop/settings/open?page=about", "unsupported"},
      {"tarnwhistle://desktop", "unsupported"},
      {"tarnwhistle://desktop/", "unsupported"},
      {"tarnwhistle:///settings/open?page=about", "unsupported"},
      {"tarnwhistle://desktop/settings/Open?page=about", "unsupported"},
      {"tarnwhistle://desktop/files/add/more?file_paths=a", "unsupported"},
      // File paths: a joined list, or the N[] and N[k] pairs.
      {add + "file_paths=a|b||c|", "add [\"a\", \"b\", \"c\"]"},
      {add + "file_paths[]=x&file_paths=a|b", "add [\"x\"]"},
      {add + "file_paths[1]=b&file_paths[0]=a", "add [\"a\", \"b\"]"},
      {add + "file_paths[5]=c&file_paths[0]=a", "add [\"a\", \"c\"]"},
      {add + "file_paths[]=z&file_paths[0]=a", "add [\"a\"]"},
      {add + "file_paths[1]=b&file_paths[1]=c&file_paths[0]=a", "add [\"a\", \"b\", \"c\"]"},
      {add + "file_paths[x]=a", "error: deeplink-add-files-missing-paths"},
      {add + "file_paths[%2B1]=b&file_paths[0]=a", "add [\"a\", \"b\"]"},
      {add + "file_paths[+1]=b&file_paths[0]=a", "add [\"a\"]"},  // "+" decodes to a blank
      {add + "file_paths[18446744073709551616]=a&file_paths[]=b", "add [\"b\"]"},
      {add + "file_paths[18446744073709551615]=b&file_paths[0]=a", "add [\"a\", \"b\"]"},
      {add + "file_paths[-1]=a&file_paths[+]=b&file_paths[ 1]=c&file_paths[1=d",
       "error: deeplink-add-files-missing-paths"},
      {add + "file_paths%5B%5D=%2Fa+b%2Fc%C3%A9&file_paths[]=%FF",
       "add [\"/a b/cé\", \"\xEF\xBF\xBD\"]"},
      {add + "file_paths=%20a%20|", "add [\" a \"]"},
      {add + "file_paths=||", "error: deeplink-add-files-missing-paths"},
      {add + "file_paths", "error: deeplink-add-files-missing-paths"},
      {add, "error: deeplink-add-files-missing-paths"},
      {"tarnwhistle://desktop/files/compress?quality=low",
       "error: deeplink-compress-files-missing-paths"},
      // The other readers.
      {"tarnwhistle://desktop/settings/debug-traces?job_id=%20%20", "debug-traces \"  \""},
      {"tarnwhistle://desktop/settings/debug-traces?job_id=j1&job_id=j2", "debug-traces \"j1\""},
      {"tarnwhistle://desktop/settings/debug-traces", "debug-traces none"},
      {"tarnwhistle://desktop/files/compress?file_paths=a&preset_id=+%20+", "compress a - -"},
      {"tarnwhistle://desktop/files/compress?file_paths=a&preset_id=+p+1%09",
       "compress a - - preset \"p 1\""},
      {"tarnwhistle://desktop/extensions/external/import?url=+%0A",
       "error: missing-extension-import-url"},
      {"tarnwhistle://desktop/extensions/external/import", "error: missing-extension-import-url"},
      {"tarnwhistle://desktop/extensions/external/import?url=+https%3A%2F%2Fx%2Fe.zip&url=y",
       "import \" https://x/e.zip\""},
  };
}

TEST(DeeplinksParse, ReadsEachLinkFormWithItsQueryReaders) {
  expect_outcomes(grammar_rows());
}

TEST(DeeplinksParse, FallbackPageSucceedsWhenTheReportSinkFails) {
  ScopedRecordingReports reports;
  reports.sink().set_failing(true);
  auto url = parse_url("tarnwhistle://desktop/settings/open?page=About");
  ASSERT_TRUE(url);
  auto parsed = deeplinks_parse(*url);
  ASSERT_TRUE(parsed && *parsed);
  EXPECT_EQ(std::get<SettingsOpen>(**parsed).page, SettingsPage::Fallback);
}

// The base64url text of a JSON entry, as a link carries it.
std::string entry(std::string_view json) {
  std::string text = base64_encode(json);
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  text.erase(text.find_last_not_of('=') + 1);
  return text;
}

// Compress links: per-file values, presets entries and their failures.
std::vector<Row> compress_rows() {
  const std::string two = "tarnwhistle://desktop/files/compress?file_paths=a|b&";
  const std::string one = "tarnwhistle://desktop/files/compress?file_paths=a&";
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  return {
      // Quality and output format, for every file or per file.
      {two + "quality[]=low", "error: deeplink-compress-files-count-mismatch"},
      {two + "quality=low",
       R"(compress a - {"quality":{"type":"low"}}; b - {"quality":{"type":"low"}})"},
      {two + "quality[]=low&quality[]=high&output_format[1]=webm&output_format[0]=mp4",
       R"(compress a - {"outputFormat":{"type":"mp4"},"quality":{"type":"low"}}; )"
       R"(b - {"outputFormat":{"type":"webm"},"quality":{"type":"high"}})"},
      {two + "output_format=mp4&quality[]=low", "error: deeplink-compress-files-count-mismatch"},
      {two + "output_format[]=a&output_format[]=b&output_format[]=c&quality=low",
       "error: deeplink-compress-files-count-mismatch"},
      {two + "quality=&preset_id=p", R"(compress a - {"quality":{"type":""}}; )"
                                     R"(b - {"quality":{"type":""}} preset "p")"},
      {two + "quality[x]=low", "compress a - -; b - -"},
      // Presets entries, alone and against quality or format.
      {two + "presets[]=" + entry("{}") + "&presets[]=" + entry("{}") + "&quality=low",
       "error: deeplink-compress-files-presets-conflict"},
      {two + "presets[0]=" + entry("{}") + "&output_format[]=a",
       "error: deeplink-compress-files-presets-conflict"},
      {two + "presets[2]=" + entry("{}"), "error: deeplink-compress-files-count-mismatch"},
      {two + "presets[]=" + entry("{}") + "&presets[]=" + entry("{}") + "&presets[]=" + entry("{}"),
       "error: deeplink-compress-files-count-mismatch"},
      {two + "presets[0]=" + entry(R"({"outputDirectory":{"type":"InputFileDirectory"}})"),
       R"(compress a {"outputDirectory":{"type":"sameAsInput"}} -; b - -)"},
      {two + "presets[1]=" + entry(R"({"presets":1})") +
           "&presets[1]=" + entry(R"({"presets":2})") + "&presets[]=x",
       "compress a - -; b - 2"},
      {two + "presets[]=" + entry("{}") + "&presets[]=" + entry(R"({"presets":{"q":[1]}})"),
       R"(compress a - -; b - {"q":[1]})"},
      // Every choice an entry can carry.
      {one + "presets[]=" + entry(R"({"outputDirectory":{"type":"SavedPresets"}})"),
       "compress a - -"},
      {one + "presets[]=" + entry(R"({"outputDirectory":null,"presets":null,"other":1})"),
       "compress a - -"},
      {one + "presets[]=" +
           entry(R"({"outputDirectory":{"type":"CustomDirectory","absolutePath":"/out"},)"
                 R"("outputFileName":{"type":"BuildFromPattern","pattern":"{input}-x"},)"
                 R"("inputFileBehaviour":{"type":"Keep"}})"),
       R"(compress a {"outputDirectory":{"type":"custom","directory":"/out"},"outputFileName":)"
       R"({"type":"buildFromPattern","pattern":"{input}-x"},"inputFileBehaviour":{"type":"keep"}} -)"},
      {one + "presets[]=" +
           entry(R"({"outputFileName":{"type":"CustomName","name":"n"},)"
                 R"("inputFileBehaviour":{"type":"MoveToTrash"},"presets":{"v":1}})"),
       R"(compress a {"outputFileName":{"type":"specificName","name":"n"},)"
       R"("inputFileBehaviour":{"type":"moveToTrash"}} {"v":1})"},
      {one + "presets[]=" +
           entry(R"([{"type":"InputFileDirectory"},{"type":"SavedPresets"},null,[true]])"),
       R"(compress a {"outputDirectory":{"type":"sameAsInput"}} [true])"},
      {one + "presets[]=" + entry(R"([null,null,null])"),
       "error: deeplink-compress-files-invalid-presets-json: invalid length 3, expected struct "
       "DeeplinkFileEntry with 4 elements"},
      // Values that are no base64url text or no entry.
      {one + "presets[]=e30=",
       "error: deeplink-compress-files-invalid-presets-base64: invalid padding"},
      {one + "presets[]=eyJwcmVzZXRzIjoi+yJ9",
       "error: deeplink-compress-files-invalid-presets-base64: invalid symbol byte 0x20 at "
       "offset 16"},
      {one + "presets[]=e31",
       "error: deeplink-compress-files-invalid-presets-base64: invalid last "
       "symbol `1` at offset 2"},
      {one + "presets[]=" + entry("{} x"),
       "error: deeplink-compress-files-invalid-presets-json: parse error at line 1, column 4: "
       "syntax error while parsing value - invalid literal; last read: '{} x'; expected end of "
       "input"},
      {one + "presets[]=" + entry(R"({"presets":1,"presets":2})"),
       "error: deeplink-compress-files-invalid-presets-json: duplicate field `presets`"},
      {one + "presets[]=" + entry(R"({"presets":)" + deep + "}"),
       "error: deeplink-compress-files-invalid-presets-json: recursion limit exceeded"},
      {one + "presets[]=" + entry(R"({"presets":)" + deep.substr(2, 252) + "}"),
       "compress a - " + deep.substr(2, 252)},
      {one + "presets[]=" + entry(R"({"outputDirectory":{"type":"CustomDirectory"}})"),
       "error: deeplink-compress-files-invalid-presets-json: missing field `absolutePath`"},
  };
}

TEST(DeeplinksParse, CompressLinksGiveEachFileItsSettings) {
  expect_outcomes(compress_rows());
}

const char* const kFuzzTokens[] = {
    "tarnwhistle://",
    "desktop",
    "/",
    "?",
    "#",
    "&",
    "=",
    "[",
    "]",
    "[]",
    "[0]",
    "[+1]",
    "[18446744073709551616]",
    "|",
    "%",
    "%2",
    "%2e",
    "%FF",
    "%00",
    "+",
    " ",
    "\t",
    "\n",
    "@",
    ":",
    "file_paths",
    "quality",
    "output_format",
    "presets",
    "preset_id",
    "page",
    "job_id",
    "url",
    "e30",
    "=",
    "-",
    "_",
    "\xC3\xA9",
    "\xFF",
    "..",
    ".",
    "\x01",
    "\x7F",
};

// Any text ends in no URL, an action, unsupported or a failure with a key; seeded with the
// tables' links.
TEST(DeeplinksParse, FuzzedLinksNeverCrash) {
  ScopedRecordingReports reports;  // keeps the fallback reports out of the log
  std::vector<std::string> links;
  for (const auto& rows : {grammar_rows(), compress_rows()}) {
    for (const Row& row : rows)
      links.push_back(row.link);
  }
  std::vector<const char*> seeds;
  for (const std::string& link : links) {
    seeds.push_back(link.c_str());
    deeplinks_fuzz_one(reinterpret_cast<const std::uint8_t*>(link.data()), link.size());
  }
  tw::testing::run_seeded_mutations(
      {.seeds = seeds, .tokens = kFuzzTokens, .runs = 100'000, .seed = 20261219, .filler = '/'},
      [](const std::string& input) {
        deeplinks_fuzz_one(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
      });
}

}  // namespace
}  // namespace tw::features::deeplinks
