#include "zodovud/config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "utils/base64.h"
#include "utils/wire/toml.h"
#include "zodovud/config/mappings.h"

namespace tw::zodovud::config {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kContent[] = TW_EXPECTED_CONTENT_SERVER_URL;
constexpr char kReleases[] = TW_EXPECTED_RELEASES_DOWNLOAD_URL;
constexpr char kIngest[] = TW_EXPECTED_ANALYTICS_INGEST_URL;

std::string content(std::string_view path) {
  return std::string(kContent) + std::string(path);
}

WindowConfig default_window(std::string label, std::string url, WindowSize size, WindowSize min) {
  return WindowConfigDefault{
      std::move(label), std::move(url), {13, 13, 13, 204}, std::nullopt, true, size, min};
}

// Every member of the built-in document, written out from the values the configuration must
// carry; hosts are the build's settings.
TarnwhistleConfig expected_built_in() {
  TarnwhistleConfig c;
  c.deeplinks = {"tarnwhistle"};
  c.l10n = {"en", content("/l10n/rust/v1.json"), content("/l10n/react/v1.json")};
  c.analytics = {"com.tarnwhistle", "error-signal-recovery.txt", TW_EXPECTED_POSTHOG_API_KEY,
                 std::string(kIngest) + "/i/v0/e/", "tarnwhistle-rust"};
  c.about = {content("/licences/{platform}-v1.md"),
             content("/licences/{platform}-v1.md.signature")};
  c.remote_config_manifest = {
      content("/remote-config/manifest/v1.json"),
      content("/remote-config/manifest/v1.json.signature"),
      std::string(kReleases) + "/tarnwhistle/internal-configs/releases/download/v1/v1.json",
      std::string(kReleases) +
          "/tarnwhistle/internal-configs/releases/download/v1/v1.json.signature",
      2};
  c.logging = {"debug", "/var/log/tarnwhistle"};
  c.app_windows = {
      default_window("main", "/", {880, 740}, {880, 340}),
      default_window("settings", "/settings", {1000, 680}, {1000, 680}),
      default_window("debug_traces", "/debug-traces", {1000, 600}, {1000, 600}),
      default_window("media_preview", "/media-preview", {800, 600}, {600, 300}),
      WindowConfigPopover{
          "popover", "/popover", {0, 0, 0, 0}, 8.0, true, {234, 126}, WindowSize{234, 156}},
  };
  c.menu = {"main",
            2.0,
            {{"quit", "CmdOrCtrl+Q"},
             {"show_main_window", std::nullopt},
             {"settings", "CmdOrCtrl+,"},
             {"dock_visibility", "CmdOrCtrl+Shift+D"}}};
  c.database = {"8b8a9712-92a0-4f1b-9b85-97fb309850ab", "23dcb508-d4fd-4c3d-81c6-342b416c8c0e",
                "00000000-0000-0000-0000-000000000000"};
  c.store = {"remote_config_manifest",
             "bootstrapper",
             "dependencies_metadata",
             "about",
             "analytics",
             "l10n",
             "extensions",
             "extensions_remote_state",
             "extensions_publishers",
             "extensions_variables",
             "media_presets",
             "watch_directories_settings",
             "user_settings",
             "software_update"};
  c.js = {{33'554'432, 262'144, 1'048'576}};
  c.dependencies = {"dependencies_executable", 3, 2};
  c.cli_extensions.publishing_registry_url = content("/extensions-publishing/registry.json5");
  c.cli_extensions.publishing_registry_signature_url =
      content("/extensions-publishing/registry.json5.signature");
  for (std::string_view name : {"video", "gif", "images", "pdf"}) {
    const std::string url = content("/cli-extensions/" + std::string(name) + "-optimizer/v1.mjs");
    c.cli_extensions.predefined_extensions.push_back({url, url + ".signature"});
  }
  c.media_presets = {"{input} {counter}"};
  return c;
}

TEST(BuiltInConfig, ReadsEveryValueOfTheDocument) {
  auto cfg = read_app_config();
  ASSERT_TRUE(cfg) << cfg.error().debug_text();
  const TarnwhistleConfig want = expected_built_in();
  EXPECT_EQ(cfg->deeplinks, want.deeplinks);
  EXPECT_EQ(cfg->l10n, want.l10n);
  EXPECT_EQ(cfg->analytics, want.analytics);
  EXPECT_EQ(cfg->about, want.about);
  EXPECT_EQ(cfg->remote_config_manifest, want.remote_config_manifest);
  EXPECT_EQ(cfg->logging, want.logging);
  EXPECT_EQ(cfg->app_windows.main, want.app_windows.main);
  EXPECT_EQ(cfg->app_windows.settings, want.app_windows.settings);
  EXPECT_EQ(cfg->app_windows.debug_traces, want.app_windows.debug_traces);
  EXPECT_EQ(cfg->app_windows.media_preview, want.app_windows.media_preview);
  EXPECT_EQ(cfg->app_windows.popover, want.app_windows.popover);
  EXPECT_EQ(cfg->menu, want.menu);
  EXPECT_EQ(cfg->database, want.database);
  EXPECT_EQ(cfg->store, want.store);
  EXPECT_EQ(cfg->dependencies, want.dependencies);
  EXPECT_EQ(cfg->cli_extensions, want.cli_extensions);
  EXPECT_EQ(cfg->media_presets, want.media_presets);
  EXPECT_EQ(cfg->js, want.js);

  // The key is whatever the build supplied, decoded; a test build makes its own.
  auto key = tw::strict_base64_decode(remote_configs_signing_public_key_base64());
  ASSERT_TRUE(key);
  EXPECT_EQ(cfg->remote_configs_signing_public_key, *key);
  if (TW_CONFIG_TEST_DOCUMENT) {
    EXPECT_EQ(cfg->remote_configs_signing_public_key.size(), 113u);
    EXPECT_THAT(cfg->remote_configs_signing_public_key, StartsWith("-----BEGIN PUBLIC KEY-----\n"));
  }

  TarnwhistleConfig with_key = want;
  with_key.remote_configs_signing_public_key = *key;
  EXPECT_EQ(*cfg, with_key);
}

std::string read_source_file(const std::string& relative) {
  const char* root = std::getenv("TW_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/" + relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

TEST(BuiltInConfig, TestDocumentDiffersOnlyInItsLoopbackHosts) {
  std::string production = read_source_file("src/zodovud/config/tarnwhistle.toml");
  const std::string test = read_source_file("src/zodovud/config/tarnwhistle.test.toml");
  ASSERT_FALSE(production.empty());
  replace_all(production, "@TW_CONTENT_SERVER_URL@", TW_LOOPBACK_CONTENT_SERVER_URL);
  replace_all(production, "@TW_RELEASES_DOWNLOAD_URL@", TW_LOOPBACK_RELEASES_DOWNLOAD_URL);
  replace_all(production, "@TW_ANALYTICS_INGEST_URL@", TW_LOOPBACK_ANALYTICS_INGEST_URL);
  EXPECT_EQ(production, test);
}

// A run of the test build must use no network: every address its document names, in any value
// or comment, is on 127.0.0.1.
TEST(BuiltInConfig, TestDocumentNamesNoHostBut127001) {
  const std::string test = read_source_file("src/zodovud/config/tarnwhistle.test.toml");
  ASSERT_FALSE(test.empty());
  std::vector<std::string> hosts;
  for (std::size_t at = test.find("://"); at != std::string::npos; at = test.find("://", at + 3)) {
    const std::size_t start = at + 3;
    const std::size_t end = test.find_first_of(":/'\"\n ", start);
    hosts.push_back(test.substr(start, end - start));
  }
  EXPECT_GE(hosts.size(), 16u);
  for (const std::string& host : hosts)
    EXPECT_EQ(host, "127.0.0.1");
  for (const char* loopback : {TW_LOOPBACK_CONTENT_SERVER_URL, TW_LOOPBACK_RELEASES_DOWNLOAD_URL,
                               TW_LOOPBACK_ANALYTICS_INGEST_URL})
    EXPECT_THAT(loopback, StartsWith("http://127.0.0.1:"));
}

// --- the document as a whole ---------------------------------------------------------------

// The built-in document cut into its tables ("store", "app_windows.main", ...), so that a test
// can drop, replace or reorder them.
struct Table {
  std::string header;
  std::string text;  // header line included
};

std::vector<Table> tables_of(std::string_view document) {
  std::vector<Table> tables;
  std::istringstream in{std::string(document)};
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("[") && !line.starts_with("[[")) {
      tables.push_back({line.substr(1, line.find(']') - 1), ""});
    }
    if (!tables.empty()) tables.back().text += line + "\n";
  }
  return tables;
}

std::string built_in_with(std::vector<std::string> drop,
                          std::vector<std::pair<std::string, std::string>> replace = {},
                          std::string prefix = "") {
  std::string out = prefix;
  for (const Table& t : tables_of(built_in_config_document())) {
    if (std::find(drop.begin(), drop.end(), t.header) != drop.end()) continue;
    auto r = std::find_if(replace.begin(), replace.end(),
                          [&](const auto& p) { return p.first == t.header; });
    out += r != replace.end() ? r->second : t.text;
  }
  return out;
}

std::string error_of(std::string_view document) {
  auto r = read_config_document(document);
  if (r) return "ok";
  EXPECT_EQ(r.error().chain().size(), 2u);
  EXPECT_EQ(r.error().message(), kConfigReadInvalidAppConfig);
  return r.error().root_cause();
}

TEST(ConfigDocument, FailuresNameTheFirstProblem) {
  struct Row {
    std::string name;
    std::string document;
    std::string cause_starts_with;
  };
  const std::vector<Row> rows = {
      {"empty document", "", "missing field `deeplinks`"},
      {"analytics and store absent", built_in_with({"analytics", "store"}),
       "missing field `analytics`"},
      {"malformed store before the presence check",
       built_in_with({"deeplinks"}, {{"store", "[store]\nuser_settings_table_name = 5\n"}}),
       "invalid type: integer `5`, expected a string"},
      {"a section given as text", built_in_with({"deeplinks"}, {}, "deeplinks = 'x'\n"),
       "invalid type: string \"x\", expected struct DeeplinksConfig"},
      {"js without settings", built_in_with({}, {{"js.settings", "[js]\nother = 1\n"}}),
       "missing field `settings`"},
      {"first absent member of a section",
       built_in_with({}, {{"store", "[store]\nabout_table_name = 'about'\n"}}),
       "missing field `remote_config_manifest_table_name`"},
      {"store without user_settings_table_name",
       [] {
         std::string d(built_in_config_document());
         replace_all(d, "user_settings_table_name = 'user_settings'\n", "");
         return d;
       }(),
       "missing field `user_settings_table_name`"},
      {"database without encryption_key",
       [] {
         std::string d(built_in_config_document());
         replace_all(d, "encryption_key = '00000000-0000-0000-0000-000000000000'\n", "");
         return d;
       }(),
       "missing field `encryption_key`"},
      {"a table defined twice", built_in_with({}, {{"about", "[about]\n[about]\n"}}), ""},
      {"negative count",
       built_in_with({}, {{"dependencies",
                           "[dependencies]\ndirectory_path = 'd'\n"
                           "download_retries = -1\nunzip_retries = 2\n"}}),
       "invalid value: integer `-1`, expected u64"},
      {"fetch_attempts as a float",
       [] {
         std::string d(built_in_config_document());
         replace_all(d, "fetch_attempts = 2", "fetch_attempts = 2.0");
         return d;
       }(),
       "invalid type: floating point `2.0`, expected u64"},
      {"entry without signature_url",
       built_in_with({}, {{"cli_extensions",
                           "[cli_extensions]\npublishing_registry_url = 'a'\n"
                           "publishing_registry_signature_url = 'b'\n"
                           "predefined_extensions = [{ url = 'u' }]\n"}}),
       "missing field `signature_url`"},
      {"entry that is no table",
       built_in_with({}, {{"cli_extensions",
                           "[cli_extensions]\npublishing_registry_url = 'a'\n"
                           "publishing_registry_signature_url = 'b'\n"
                           "predefined_extensions = ['u']\n"}}),
       "invalid type: string \"u\", expected struct CliExtensionsPredefinedExtensionConfig"},
      {"number as locale",
       built_in_with({}, {{"l10n",
                           "[l10n]\ndefault_locale = 1\n"
                           "remote_translations_combined_rust_url = 'a'\n"
                           "remote_translations_combined_react_url = 'b'\n"}}),
       "invalid type: integer `1`, expected a string"},
  };
  for (const Row& row : rows) {
    EXPECT_THAT(error_of(row.document), StartsWith(row.cause_starts_with)) << row.name;
  }
}

TEST(ConfigDocument, ASyntaxErrorShowsItsLine) {
  const std::string cause = error_of("[deeplinks]\nscheme = 'tarnwhistle'\n[about]\n[about]\n");
  EXPECT_THAT(cause, HasSubstr("line 4"));
  EXPECT_THAT(cause, HasSubstr("4 | [about]"));
}

TEST(ConfigDocument, AFailureInsideASectionGivesKeyPathLineAndColumn) {
  const std::string doc = built_in_with({}, {{"cli_extensions",
                                              "[cli_extensions]\npublishing_registry_url = 'a'\n"
                                              "publishing_registry_signature_url = 'b'\n"
                                              "predefined_extensions = [\n  { url = 'u', "
                                              "signature_url = 's' },\n  { url = 7 },\n]\n"}});
  const std::string cause = error_of(doc);
  EXPECT_THAT(cause, StartsWith("invalid type: integer `7`, expected a string\n"));
  // Line of the bad value in the document, its column, and the line itself.
  std::size_t line = 1;
  for (char c : doc.substr(0, doc.find("{ url = 7 }")))
    line += c == '\n';
  EXPECT_THAT(cause, HasSubstr(fmt::format("`cli_extensions.predefined_extensions[1].url` at line "
                                           "{}, column 11",
                                           line)));
  EXPECT_THAT(cause, HasSubstr(fmt::format("{} |   {{ url = 7 }},", line)));

  const std::string window = error_of(built_in_with(
      {}, {{"app_windows.settings", "[app_windows.settings]\nvariant = 'Default'\n"}}));
  EXPECT_THAT(window, StartsWith("unknown variant `Default`, expected `default` or `popover`"));
  EXPECT_THAT(window, HasSubstr("`app_windows.settings.variant` at line"));
  EXPECT_THAT(window, HasSubstr("| variant = 'Default'"));
}

TEST(ConfigDocument, ExtraKeysAndTableOrderDoNotChangeTheRecord) {
  auto base = read_config_document(built_in_config_document());
  ASSERT_TRUE(base) << base.error().debug_text();

  std::string extra;
  for (const Table& t : tables_of(built_in_config_document())) {
    extra += t.text + "zz_extra = [1, { a = 1979-05-27 }]\n";
  }
  extra += "[unknown_section]\nvalue = { deep = [true] }\n";
  auto with_extra = read_config_document(extra);
  ASSERT_TRUE(with_extra) << with_extra.error().debug_text();
  EXPECT_EQ(*with_extra, *base);

  std::string reversed;
  auto tables = tables_of(built_in_config_document());
  for (auto it = tables.rbegin(); it != tables.rend(); ++it)
    reversed += it->text;
  auto reordered = read_config_document(reversed);
  ASSERT_TRUE(reordered) << reordered.error().debug_text();
  EXPECT_EQ(*reordered, *base);
}

// --- the signing key -----------------------------------------------------------------------

TEST(ConfigMapping, DecodesTheSigningKeyAndRefusesBadBase64) {
  auto raw = read_config_document(built_in_config_document());
  ASSERT_TRUE(raw);
  const std::string pem =
      "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\n"
      "-----END PUBLIC KEY-----\n";
  const std::string encoded =
      "LS0tLS1CRUdJTiBQVUJMSUMgS0VZLS0tLS0KTUNvd0JRWURLMlZ3QXlFQUdiOUVDV21FemY2RlFickJaOXc3bH"
      "NoUWhxb3d0cmJMREZ3NHJYQXhadUU9Ci0tLS0tRU5EIFBVQkxJQyBLRVktLS0tLQo=";
  ASSERT_EQ(pem.size(), 113u);
  ASSERT_EQ(encoded.size(), 152u);

  auto ok = map_config_raw(*raw, " \n\t" + encoded + "\n ");
  ASSERT_TRUE(ok) << ok.error().debug_text();
  EXPECT_EQ(ok->remote_configs_signing_public_key, pem);
  EXPECT_EQ(ok->store.user_settings_table_name, "user_settings");

  for (const std::string& bad :
       {encoded.substr(0, 10) + "!" + encoded.substr(11), encoded.substr(0, encoded.size() - 1),
        encoded + "==", std::string("QQ=A")}) {
    auto r = map_config_raw(*raw, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), kSigningKeyNotBase64);
    EXPECT_EQ(r.error().chain().size(), 2u);
    for (const auto& text : r.error().chain())
      EXPECT_THAT(text, Not(HasSubstr(kConfigReadInvalidAppConfig)));
  }
}

// --- menu ------------------------------------------------------------------------------------

template <class T>
std::string read_value(std::string_view toml_text) {
  toml::table doc;
  try {
    doc = toml::parse(toml_text);
  } catch (const toml::parse_error& e) {
    return std::string("parse error: ") + std::string(e.description());
  }
  auto r = wire::read_toml<T>(*doc["v"].node());
  return r ? "ok" : r.error().message();
}

TEST(MenuConfig, ReadingRules) {
  const std::string items =
      "items = { quit = { id = 'quit' }, show_main_window = { id = 's' }, settings = { id = 'x' "
      "}, dock_visibility = { id = 'd' } }";
  struct Row {
    std::string toml;
    std::string expected;
  };
  for (const Row& row : std::vector<Row>{
           {"v = { id = 'main', popover_offset = 2.5, " + items + " }", "ok"},
           {"v = { id = 'main', popover_offset = '2', " + items + " }",
            "invalid type: string \"2\", expected f64"},
           {"v = { id = 'main', " + items + " }", "missing field `popover_offset`"},
           {"v = { popover_offset = 1 }", "missing field `id`"},
           {"v = { id = 'm', popover_offset = 1, extra = 1, items = { quit = { id = 'q', k = 1 }, "
            "show_main_window = { id = 's' }, settings = { id = 'x' }, dock_visibility = { id = "
            "'d' }, more = 2 } }",
            "ok"},
           {"v = { id = 'm', popover_offset = 1, items = { show_main_window = { id = 's' } } }",
            "missing field `quit`"},
           {"v = { id = 'm', popover_offset = 1, items = { quit = { keyboard = 'Q' }, "
            "show_main_window = { id = 's' }, settings = { id = 'x' }, dock_visibility = { id = "
            "'d' } } }",
            "missing field `id`"},
           {"v = 'menu'", "invalid type: string \"menu\", expected struct MenuConfig"},
           {"v = { id = 'm', popover_offset = 1, items = 3 }",
            "invalid type: integer `3`, expected struct MenuItemsConfig"},
           {"v = { id = 'm', popover_offset = 1, items = { quit = true } }",
            "invalid type: boolean `true`, expected struct MenuItemConfig"},
       }) {
    EXPECT_EQ(read_value<MenuConfig>(row.toml), row.expected) << row.toml;
  }
  toml::table doc = toml::parse("v = { id = 'q' }");
  auto item = wire::read_toml<MenuItemConfig>(*doc["v"].node());
  ASSERT_TRUE(item);
  EXPECT_EQ(item->keyboard, std::nullopt);
}

// --- windows ---------------------------------------------------------------------------------

TEST(WindowConfig, ReadingRules) {
  const std::string fields = "label = 'main', url = '/', color = '#fff', blur_enabled = true";
  struct Row {
    std::string toml;
    std::string expected;
  };
  for (const Row& row : std::vector<Row>{
           {"v = { variant = 'default', " + fields +
                ", size_default = [880.5, 740], size_min = [1, 1] }",
            "ok"},
           {"v = { variant = 'popover', " + fields +
                ", size_empty = [1, 1], size_with_content = [1, 2], title = 'x' }",
            "ok"},
           {"v = { label = 1, url = 2 }", "missing field `variant`"},
           {"v = { variant = 'Default', " + fields + " }",
            "unknown variant `Default`, expected `default` or `popover`"},
           {"v = { variant = 1, " + fields + " }",
            "invalid type: integer `1`, expected variant identifier"},
           {"v = { variant = 'default', " + fields +
                ", size_empty = [1, 1], size_with_content = [1, 1] }",
            "missing field `size_default`"},
           {"v = { variant = 'default', url = '/', size_default = [1, 1], size_min = [1, 1] }",
            "missing field `label`"},
           {"v = { variant = 'default', " + fields + ", size_default = [800], size_min = [1, 1] }",
            "invalid length 1, expected a tuple of size 2"},
           {"v = { variant = 'default', " + fields +
                ", size_default = [800, 600, 1], size_min = [1, 1] }",
            "invalid length 3, expected 2 elements in sequence"},
           {"v = { variant = 'default', " + fields + ", size_default = 800, size_min = [1, 1] }",
            "invalid type: integer `800`, expected a tuple of size 2"},
           {"v = { variant = 'default', " + fields +
                ", size_default = ['a', 1], size_min = [1, 1] }",
            "invalid type: string \"a\", expected f64"},
           {"v = { variant = 'default', " + fields +
                ", radius = 'r', size_default = [1, 1], size_min = [1, 1] }",
            "invalid type: string \"r\", expected f64"},
           {"v = { variant = 'default', label = 'm', url = '/', color = '#fff', blur_enabled = 1, "
            "size_default = [1, 1], size_min = [1, 1] }",
            "invalid type: integer `1`, expected a boolean"},
           {"v = 1979-05-27",
            "invalid type: datetime, expected internally tagged enum WindowConfig"},
       }) {
    EXPECT_EQ(read_value<WindowConfig>(row.toml), row.expected) << row.toml;
  }

  toml::table doc = toml::parse(
      "[v]\nvariant = 'default'\nlabel = 'm'\nurl = '/'\ncolor = '#fff'\nblur_enabled = true\n"
      "size_default = [880.5, 740]\nsize_min = [880, 340]\n");
  auto w = wire::read_toml<WindowConfig>(*doc["v"].node());
  ASSERT_TRUE(w);
  const auto& d = std::get<WindowConfigDefault>(w->base());
  EXPECT_EQ(d.size_default, (WindowSize{880.5, 740.0}));
  EXPECT_EQ(d.radius, std::nullopt);
}

TEST(AppWindowsConfig, ReportsTheFirstAbsentWindowAndSkipsExtraOnes) {
  std::string windows;
  for (const Table& t : tables_of(built_in_config_document())) {
    if (t.header.starts_with("app_windows.")) windows += t.text;
  }
  auto without = [&](std::vector<std::string> labels) {
    std::string out;
    for (const Table& t : tables_of(windows)) {
      if (std::find(labels.begin(), labels.end(), t.header.substr(12)) == labels.end()) {
        out += t.text;
      }
    }
    return out;
  };
  auto read = [](const std::string& text) {
    toml::table doc = toml::parse(text);
    auto r = wire::read_toml<AppWindowsConfig>(*doc["app_windows"].node());
    return r ? std::string("ok") : r.error().message();
  };
  EXPECT_EQ(read(without({"popover"})), "missing field `popover`");
  EXPECT_EQ(read(without({"settings", "popover"})), "missing field `settings`");
  EXPECT_EQ(read(windows + "[app_windows.about]\nanything = 1\n"), "ok");
  EXPECT_EQ(read("app_windows = 5"), "invalid type: integer `5`, expected struct AppWindowsConfig");
}

TEST(WindowColor, ReadsEveryForm) {
  struct Row {
    std::string value;
    std::optional<RgbaColor> color;
    std::string error;
  };
  const std::string untagged = "data did not match any variant of untagged enum InnerColor";
  const std::string length =
      "Invalid hex color length, must be either 3, 6 or 8, for example: #fff, #ffffff, or "
      "#ffffffff";
  for (const Row& row : std::vector<Row>{
           {"'#0D0D0DCC'", RgbaColor{13, 13, 13, 204}, ""},
           {"'0D0D0DCC'", RgbaColor{13, 13, 13, 204}, ""},
           {"' #0d0d0dcc\t'", RgbaColor{13, 13, 13, 204}, ""},
           {"'#fff'", RgbaColor{255, 255, 255, 255}, ""},
           {"'#123456'", RgbaColor{18, 52, 86, 255}, ""},
           {"'#00000000'", RgbaColor{0, 0, 0, 0}, ""},
           {"'#ffff'", std::nullopt, length},
           {"''", std::nullopt, length},
           {"'#gg0000'", std::nullopt, "invalid digit found in string"},
           {"'#+f0000'", std::nullopt, "invalid digit found in string"},
           {"'#éf00f'", std::nullopt, "invalid digit found in string"},
           {"[255, 0, 0]", RgbaColor{255, 0, 0, 255}, ""},
           {"[1, 2, 3, 4]", RgbaColor{1, 2, 3, 4}, ""},
           {"{ red = 1, green = 2, blue = 3 }", RgbaColor{1, 2, 3, 255}, ""},
           {"{ red = 1, green = 2, blue = 3, alpha = 4 }", RgbaColor{1, 2, 3, 4}, ""},
           {"16777215", std::nullopt, untagged},
           {"true", std::nullopt, untagged},
           {"[256, 0, 0]", std::nullopt, untagged},
           {"[1, 2]", std::nullopt, untagged},
           {"[1, 2, 3, 4, 5]", std::nullopt, untagged},
           {"{ green = 2, blue = 3 }", std::nullopt, untagged},
       }) {
    toml::table doc = toml::parse("v = " + row.value);
    auto r = wire::read_toml<RgbaColor>(*doc["v"].node());
    if (row.color) {
      ASSERT_TRUE(r) << row.value << ": " << r.error().message();
      EXPECT_EQ(*r, *row.color) << row.value;
    } else {
      ASSERT_FALSE(r) << row.value;
      EXPECT_EQ(r.error().message(), row.error) << row.value;
    }
  }
}

}  // namespace
}  // namespace tw::zodovud::config
