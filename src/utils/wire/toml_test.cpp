/*
 * Checks the TOML reader by its visible results. Documents are parsed by toml++, read through the
 * record descriptions, and compared either as written JSON or as error text. The records declared
 * here nest a section inside a configuration so that the errors arise at different depths. Another
 * test feeds equivalent TOML and JSON to both readers, and the last reads a document without any
 * description.
 */
#include <gtest/gtest.h>

#include "utils/wire/test_records.h"
#include "utils/wire/toml.h"

namespace tw::wire::testing {
namespace {

// The name in the description, not the C++ one, is what errors print: `expected struct
// JsSettingsConfig with 2 elements`.
struct Settings {
  std::uint64_t memory = 0;
  std::optional<bool> debug;
};
constexpr auto wire_description(For<Settings>) {
  return record("JsSettingsConfig", field("memory", &Settings::memory),
                field("debug", &Settings::debug));
}

// Its single member is why an empty array is reported as lacking `1 element`.
struct JsSection {
  Settings settings;
};
constexpr auto wire_description(For<JsSection>) {
  return record("JsConfig", field("settings", &JsSection::settings));
}

// TOML integers are accepted for the doubles: `[800, 600]` is written back as `[800.0,600.0]`.
struct Window {
  std::string label;
  std::tuple<double, double> size;
};
// Only `window` is optional, so rows that aim at another error still have to supply `name` and
// `media`.
struct Config {
  std::string name;
  JsSection js;
  std::vector<Media> media;
  std::optional<Window> window;
};
constexpr auto wire_description(For<Window>) {
  return record("WindowConfig", field("label", &Window::label), field("size", &Window::size));
}
constexpr auto wire_description(For<Config>) {
  return record("ConfigRaw", field("name", &Config::name), field("js", &Config::js),
                field("media", &Config::media), field("window", &Config::window));
}

// toml++ reports syntax errors by throwing; the configuration reader catches them.
toml::table parse(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    // Records the failure without stopping, so the empty table returned below still goes through
    // the reader and the row's comparison runs as well.
    ADD_FAILURE() << "bad test document: " << e.what();
    return {};
  }
}

// Folds both outcomes into one string so that a row needs a single expected text. The prefix keeps
// them apart, as a written record starts with a brace.
std::string from_toml(std::string_view text) {
  toml::table doc = parse(text);
  auto r = read_toml<Config>(doc);
  return r ? write_json(*r) : "error: " + r.error().message();
}

// In the array form each level of brackets is one record. For `js = [[7, true, 'ignored']]` the
// outer array is JsConfig, whose only member is the inner array; that one is JsSettingsConfig with
// memory 7 and debug true, and the third value is dropped. In the last two rows both members are
// wrong, and the one written first must be reported: with `name = 1` ahead of `media = 2` the
// error is about `1`, although `media` sorts first.
TEST(WireTomlReader, ReadsRecordsWithTheJsonTexts) {
  struct Row {
    std::string_view toml;
    std::string_view expected;
  };
  for (const Row& row : std::vector<Row>{
           {"name = 'a'\nmedia = ['gif']\nextra = 1\n[js.settings]\nmemory = 5\n",
            R"({"name":"a","js":{"settings":{"memory":5,"debug":null}},"media":["gif"],)"
            R"("window":null})"},
           {"name = 'a'\nmedia = []\njs = 5\n",
            "error: invalid type: integer `5`, expected struct JsConfig"},
           {"name = 'a'\nmedia = []\njs = 'x'\n",
            R"(error: invalid type: string "x", expected struct JsConfig)"},
           {"name = 'a'\nmedia = []\njs = []\n",
            "error: invalid length 0, expected struct JsConfig with 1 element"},
           {"name = 'a'\nmedia = []\n[js]\n", "error: missing field `settings`"},
           {"media = []\n[js.settings]\nmemory = 1\n", "error: missing field `name`"},
           {"name = 'a'\nmedia = []\n[js.settings]\nmemory = -1\n",
            "error: invalid value: integer `-1`, expected u64"},
           {"name = 'a'\nmedia = []\n[js.settings]\nmemory = 1.5\n",
            "error: invalid type: floating point `1.5`, expected u64"},
           {"name = 'a'\nmedia = []\n[js.settings]\nmemory = 1\ndebug = 1\n",
            "error: invalid type: integer `1`, expected a boolean"},
           {"name = 'a'\nmedia = ['GIF']\n[js.settings]\nmemory = 1\n",
            "error: unknown variant `GIF`, expected one of `video`, `image`, `gif`, `pdf`"},
           // The array form: values past the last member are ignored, too few are refused.
           {"name = 'a'\nmedia = []\njs = [[7, true, 'ignored']]\n",
            R"({"name":"a","js":{"settings":{"memory":7,"debug":true}},"media":[],"window":null})"},
           {"name = 'a'\nmedia = []\njs = [[7]]\n",
            "error: invalid length 1, expected struct JsSettingsConfig with 2 elements"},
           // Tuples refuse extra values.
           {"name = 'a'\nmedia = []\njs = [[1, true]]\nwindow = { label = 'm', size = [800, 600] "
            "}\n",
            R"({"name":"a","js":{"settings":{"memory":1,"debug":true}},"media":[],)"
            R"("window":{"label":"m","size":[800.0,600.0]}})"},
           {"name = 'a'\nmedia = []\njs = [[1, true]]\nwindow = { label = 'm', size = [800] }\n",
            "error: invalid length 1, expected a tuple of size 2"},
           {"name = 'a'\nmedia = []\njs = [[1, true]]\nwindow = { label = 'm', size = [8, 6, 1] "
            "}\n",
            "error: invalid length 3, expected 2 elements in sequence"},
           // The first error in document order, not in key order.
           {"name = 1\nmedia = 2\n[js]\n", "error: invalid type: integer `1`, expected a string"},
           {"media = 2\nname = 1\n[js]\n", "error: invalid type: integer `2`, expected a sequence"},
       }) {
    // The document is added to the message because all rows share this line.
    EXPECT_EQ(from_toml(row.toml), row.expected) << row.toml;
  }
}

// Asks for agreement between the readers instead of fixed texts, so a reworded message passes as
// long as both change together.
TEST(WireTomlReader, MatchesTheJsonReaderOnTheSameShapes) {
  struct Row {
    std::string_view toml;
    std::string_view json;
  };
  for (const Row& row : std::vector<Row>{
           {"memory = 1", R"({"memory":1})"},
           {"debug = true", R"({"debug":true})"},
           {"memory = 'x'", R"({"memory":"x"})"},
           {"memory = [1]", R"({"memory":[1]})"},
           {"memory = {}", R"({"memory":{}})"},
           {"memory = -3", R"({"memory":-3})"},
       }) {
    toml::table doc = parse(row.toml);
    auto from_toml = read_toml<Settings>(doc);
    auto from_json = read_json<Settings>(row.json);
    // Has to be an ASSERT: it leaves the test when only one reader failed, and so guards the
    // error() calls below, which need both results to hold an error.
    ASSERT_EQ(from_toml.has_value(), from_json.has_value()) << row.toml;
    if (!from_toml) {
      EXPECT_EQ(from_toml.error().message(), from_json.error().message());
    }
  }
}

// The expected text has `a` before `b` although the document has them the other way round, because
// nlohmann::json keeps its members sorted by name. The date has no JSON type and arrives as a
// string.
TEST(WireTomlReader, ReadsFreeValues) {
  toml::table doc = parse("b = [1, 2.5, 'x']\na = { z = true, y = 1979-05-27 }\n");
  auto v = read_toml<nlohmann::json>(doc);
  // Stops here on failure, since the next line dereferences the result.
  ASSERT_TRUE(v);
  EXPECT_EQ(write_json(*v), R"({"a":{"y":"1979-05-27","z":true},"b":[1,2.5,"x"]})");
}

}  // namespace
}  // namespace tw::wire::testing
