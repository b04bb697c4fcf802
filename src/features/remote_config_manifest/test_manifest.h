// Test support: manifest documents built member by member, so that a test states only the member
// it changes (values are JSON5 texts), and a real manifest store over a database of its own whose
// stored text a test sets directly.
//
//   auto store = std::make_shared<StoredTextManifestStore>();
//   store->set_text(wire::write_json(*remote_config_manifest_from_json5(manifest_text())));
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "features/remote_config_manifest/storage.h"
#include "lib/runtime/block_on.h"
#include "platform/credentials/memory_credential_store.h"
#include "service/kv_store/kv_table.h"
#include "service/sql/test_support.h"

namespace tw::features::remote_config_manifest::testing {

// One complete tool entry, spliced into the linux-x64 list of the default members. The windows-x64
// list there stays empty, so the default document has both a platform with a tool and one without.
inline constexpr char kTool[] =
    R"({name: "ffmpeg", description: "FFmpeg", download_url: "https://a.example/f.zip",
        download_fallback_url: "https://b.example/f.zip", download_sha256: "abc",
        archive_path: "bin/ffmpeg", healthcheck: {args: ["-version"], exit_code: 0}})";

// A vector of pairs rather than a map, so the members come out in the order written here. Each
// value is raw JSON5 that goes into the document unquoted: 95 becomes a number, and a string value
// would have to bring its own quotes.
inline std::vector<std::pair<std::string, std::string>> default_members() {
  return {
      {"analytics_client_filters", "{}"},
      {"about",
       R"({about_metadata: {copyright: "(c) maker", credits: null}, items: [
            {type: "url", title: "Site", url_title: "Open", url: "https://example.org"},
            {title: "Version", type: "text", text: "${APP_VERSION}"}]})"},
      {"js_platform",
       R"({platform_tools_global_symbol: "platform", console_bridge_global_symbol: "__c",
           sleep_bridge_global_symbol: "__s", platform_tools_code: "export default {};"})"},
      {"dependencies_sideloaded", std::string(R"({"linux-x64": {executables: [)") + kTool +
                                      R"(]}, "windows-x64": {executables: []}})"},
      {"media_types_mapping", R"({png: "image", mp4: "video", gif: "gif", pdf: "pdf"})"},
      {"media_type_default_concurrent_jobs", "{video: 1, image: 4, gif: 2, pdf: 2}"},
      {"quality_size_retry_order", R"(["high", "medium", "low"])"},
      {"quality_size_retry_skip_scenarios",
       R"([{id: "image-to-icon-container", output_extensions: ["ico"]}])"},
      {"result_size_explanation_banner_threshold_percent", "95"},
      {"presets_options",
       R"({video: {sections: [{id: "quality", options: [{id: "low", type: "choice"}]}]}})"},
      {"predefined_presets", R"({video: {quality: {type: "low"}}, image: {}, gif: null, pdf: {}})"},
  };
}

// The default document with `overrides` replacing member values and `omit` left out.
inline std::string manifest_text(const std::map<std::string, std::string>& overrides = {},
                                 const std::set<std::string>& omit = {}) {
  std::string out = "{\n";
  // The loop walks the defaults, not the overrides, so an override whose name is not among the
  // defaults is silently dropped. Omitting one name leaves ten of the eleven members.
  for (const auto& [name, value] : default_members()) {
    // Tested before the overrides, so a name given in both is left out.
    if (omit.contains(name)) continue;
    auto it = overrides.find(name);
    // The value is pasted as it stands, so a test can also plant a malformed one. The comma after
    // the last member is allowed in JSON5 but not in JSON, so the text needs the JSON5 reader.
    out += "  " + name + ": " + (it == overrides.end() ? value : it->second) + ",\n";
  }
  return out + "}\n";
}

// A document with every section filled as a published one would be: tools for three platforms,
// a hundred and more extensions, a presets catalogue of four media types with eight sections of
// twelve options each, full predefined presets, about rows and a platform tools script of about
// 60 KB.
inline std::string realistic_manifest_text() {
  // Adds quotes but escapes nothing: what is passed in must already be valid inside a JSON5
  // string.
  auto q = [](const std::string& s) { return "\"" + s + "\""; };
  std::string tools = "{";
  for (const char* platform : {"linux-x64", "windows-x64", "macos-arm64"}) {
    // The platform names contain a hyphen and so must be quoted as keys; the media types and
    // section names further down are plain identifiers and go without.
    tools += q(platform) + ": {executables: [";
    for (int i = 0; i < 8; ++i) {
      const std::string n = "tool" + std::to_string(i);
      // The digest has the 64 characters of a SHA-256 in hex. The four backslashes of the regex
      // are two in the text and one once parsed, so tool0 gets the pattern "tool0 version \d+".
      tools += "{name: " + q(n) + ", description: " + q("The " + n + " command-line tool") +
               ", download_url: " +
               q("https://downloads.example.org/" + n + "/v7.1.2/" + n + "-" + platform + ".zip") +
               ", download_fallback_url: " + q("https://mirror.example.net/" + n + ".zip") +
               ", download_sha256: " + q(std::string(64, 'a')) +
               ", archive_path: " + q(n + "/bin/" + n) +
               ", healthcheck: {args: [\"-version\"], exit_code: 0, " +
               "combined_output_regex: " + q(n + " version \\\\d+") + "}},";
    }
    tools += "]},";
  }
  tools += "}";
  std::string mapping = "{";
  // The mapping, the presets catalogue and the predefined presets all draw on this one array, so
  // they name the same media types.
  const char* types[] = {"video", "image", "gif", "pdf"};
  // The types take turns: ext0 is video, ext1 image, ext2 gif, ext3 pdf, ext4 video again, which
  // gives 30 extensions to each.
  for (int i = 0; i < 120; ++i)
    mapping += q("ext" + std::to_string(i)) + ": " + q(types[i % 4]) + ",";
  mapping += "}";
  std::string options = "{";
  std::string presets = "{";
  // Catalogue and presets grow in the same pass, so each preset section has a catalogue section of
  // the same name under the same media type.
  for (const char* type : types) {
    options += std::string(type) + ": {sections: [";
    presets += std::string(type) + ": {";
    for (int s = 0; s < 8; ++s) {
      // The sections are "quality" and then "section1" to "section7".
      const std::string section = s == 0 ? "quality" : "section" + std::to_string(s);
      options += "{id: " + q(section) + ", title_key: " + q("presets_" + section + "_title") +
                 ", options: [";
      // The options run from option0 with value 0 to option11 with value 110, and only option3 is
      // recommended.
      for (int o = 0; o < 12; ++o) {
        options += "{id: " + q("option" + std::to_string(o)) + ", type: \"choice\", " +
                   "label_key: " + q("presets_" + section + "_option" + std::to_string(o)) +
                   ", value: " + std::to_string(o * 10) +
                   ", recommended: " + (o == 3 ? "true" : "false") + "},";
      }
      options += "]},";
      // The preset picks option3, which the loop above has put into this very section. Its value
      // is the section's index, not the 30 that the catalogue gives option3.
      presets += section + ": {type: \"option3\", value: " + std::to_string(s) +
                 ", extra: {enabled: true, ratio: 0.75, tags: [\"a\", \"b\"]}},";
    }
    options += "]},";
    presets += "},";
  }
  options += "}";
  presets += "}";
  std::string items;
  // Even rows are links and odd rows are texts, six of each; only the text rows carry an id, from
  // row1 to row11.
  for (int i = 0; i < 12; ++i) {
    items += i % 2 ? "{type: \"text\", id: " + q("row" + std::to_string(i)) +
                         ", title: \"Version\", text: \"${APP_VERSION}\"},"
                   : "{type: \"url\", title: \"Site\", url_title: \"Open\", url: " +
                         q("https://example.org/" + std::to_string(i)) + "},";
  }
  // The size so far serves as the suffix, starting with helper_0, so no two functions share a
  // name. The line end is written as a backslash and an n, because a raw line break may not stand
  // inside a quoted JSON5 string.
  std::string code;
  while (code.size() < 60'000)
    code += "export function helper_" + std::to_string(code.size()) +
            "(input) { return $$__TARNWHISTLE_INTERNAL_CONSOLE_SYMBOL.log(input); }\\n";
  // Seven members are replaced; the analytics filters, concurrent jobs, retry order and banner
  // threshold keep their small defaults.
  return manifest_text({
      {"about", "{about_metadata: {copyright: \"(c) maker\", credits: \"everyone\"}, items: [" +
                    items + "]}"},
      {"js_platform",
       "{platform_tools_global_symbol: \"platform\", console_bridge_global_symbol: "
       "\"__c\", sleep_bridge_global_symbol: \"__s\", platform_tools_code: " +
           q(code) + "}"},
      {"dependencies_sideloaded", tools},
      {"media_types_mapping", mapping},
      {"quality_size_retry_skip_scenarios",
       "[{id: \"video-container-to-raster-animation\", media_types: [\"video\"], "
       "output_extensions: [\"gif\", \"webp\"]}, {id: \"image-to-icon-container\", "
       "output_extensions: [\"ico\"]}, {id: \"vector-image-to-raster-output\", "
       "input_extensions: [\"svg\"]}]"},
      {"presets_options", options},
      {"predefined_presets", presets},
  });
}

}  // namespace tw::features::remote_config_manifest::testing

namespace tw::features::remote_config_manifest {

namespace testing_internal {
// What the store below needs to outlive it; a base, so that it is built first.
struct StoredTextResources {
  // Members are destroyed in reverse order: the database goes first, then the pools whose threads
  // may still serve it, and the folder with its file last.
  service::sql::testing::TempDir dir{"stored-manifest"};
  boost::asio::thread_pool pool{1};
  boost::asio::thread_pool blocking{1};
  boost::asio::thread_pool notices{1};
  // Takes its path from `dir` and its executor from `blocking`, so both must be declared above it.
  service::kv_store::KvDatabase db{
      (dir.path() / "kv.db").string(),
      service::sql::DatabaseEncryptionKey(
          std::make_shared<platform::credentials::MemoryCredentialStore>()),
      false, blocking.get_executor()};
};
}  // namespace testing_internal

// A manifest store (no HTTP client: it never refreshes) whose row "remote_config_manifest" holds
// the given text, or no row for none.
class StoredTextManifestStore : private testing_internal::StoredTextResources,
                                public storage::Storage {
 public:
  // Bases are built in the order they are listed, so the database and the notice pool already
  // exist when the store's arguments are evaluated.
  explicit StoredTextManifestStore(std::optional<std::string> text = std::nullopt)
      : storage::Storage(*service::kv_store::kv_store_table_new(db, "remote_config_manifest"),
                         zodovud::config_change::Mediator(notices.get_executor()), nullptr) {
    // The table must exist before `set_text` touches it. Without a text that call deletes a row
    // that was never there, which has to succeed too.
    check(await(service::kv_store::kv_store_create_table(table())));
    set_text(std::move(text));
  }

  // Goes straight to the table, so the text is neither parsed nor checked for a signature. An
  // empty string is still a text and is stored; only nullopt deletes the row.
  void set_text(std::optional<std::string> text) {
    if (text) {
      check(await(service::kv_store::kv_store_set_text(table(), kManifestKey, std::move(*text))));
    } else {
      check(await(service::kv_store::kv_store_delete(table(), kManifestKey)));
    }
  }

 private:
  // Blocks the caller until the task has finished. Call it from outside `pool`, whose single
  // thread must be free to run the task.
  template <class T>
  T await(boost::asio::awaitable<T> task) {
    return runtime::block_on(pool.get_executor(), std::move(task));
  }
  // Turns a failed database step into an exception, so a test stops there instead of going on with
  // a row it did not set.
  static void check(const Result<void>& r) {
    if (!r) throw std::runtime_error(r.error().full_text());
  }
};

}  // namespace tw::features::remote_config_manifest
