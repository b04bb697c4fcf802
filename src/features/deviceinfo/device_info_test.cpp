#include "features/deviceinfo/device_info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <unistd.h>

#include "features/analytics/posthog/test_support.h"
#include "service/kv_store/kv_table.h"

namespace tw::features::deviceinfo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class DeviceInfoTest : public analytics::posthog::testing::PosthogTest {
 protected:
  // Sources over a DMI folder of the given files (none: no folder) and a counting OS reader.
  DeviceSources sources(const std::optional<std::map<std::string, std::string>>& dmi,
                        std::optional<std::string> home = "/home/ann-zq7") {
    // Named by the process too: ctest runs each test in a process of its own, all sharing the
    // temporary folder, and one's clean-up must not remove another's folder.
    const fs::path folder = fs::path(::testing::TempDir()) / ("dmi-" + std::to_string(::getpid()) +
                                                              "-" + std::to_string(++folders_));
    // The counter starts again with each fixture, so tests run in one process reuse names, and a
    // folder may also be left from an earlier run. Without this, the case that wants no folder
    // could find one.
    fs::remove_all(folder);
    if (dmi) {
      fs::create_directories(folder);
      for (const auto& [name, text] : *dmi)
        std::ofstream(folder / name, std::ios::binary) << text;
    }
    DeviceSources s;
    s.dmi_folder = folder;
    // The lambda holds the fixture's address, so the sources must not be used after the test ends.
    s.os_info = [this] {
      ++collections;
      // Only the version and the architecture reach the record; collect_device_info sets the OS
      // name and platform to "linux" itself.
      return platform::shell::OsInfo{"linux", "unix", "6.1.0-test", "x86_64", "host"};
    };
    s.home_folder = [home] { return home; };
    // Keeps the file reads on the fixture's pool, so that collect_device_info does not ask the
    // shell for its run time.
    s.blocking = settings.blocking.get_executor();
    return s;
  }
  std::optional<std::string> row() {
    // The dereference takes the optional text out of the result; it is empty when there is no row.
    return *run(service::kv_store::kv_store_get_text(store.table(), kDeviceInfoKey));
  }
  void set_row(const std::string& text) {
    check(run(service::kv_store::kv_store_set_text(store.table(), kDeviceInfoKey, text)));
  }

  // Goes up by one per collection, because collect_device_info asks the OS source once; zero means
  // the record came from the row.
  std::atomic<int> collections = 0;
  int folders_ = 0;
};

// The other six values are fixed by the OS reader above and by the placeholders, so a test names
// only the three that vary.
Info collected(const char* manufacturer, const char* model, const char* username) {
  return Info{manufacturer, model,   "unknown_linux", "unknown_fallback", "6.1.0-test", "linux",
              "x86_64",     "linux", username};
}

TEST_F(DeviceInfoTest, CollectsFromTheDmiFolderAndTheHomeFolder) {
  using Files = std::optional<std::map<std::string, std::string>>;
  struct Case {
    const char* name;
    Files dmi;
    std::optional<std::string> home;
    Info expected;
  };
  // The line end and the blanks on both sides are there to be trimmed off.
  const Files lenovo =
      std::map<std::string, std::string>{{"sys_vendor", "LENOVO\n"}, {"product_name", " 20XW  \n"}};
  const Case cases[] = {
      {"both read and trimmed", lenovo, "/tmp/x/ann-zq7", collected("LENOVO", "20XW", "ann-zq7")},
      {"a trailing separator", lenovo, "/tmp/x/ann-zq7/", collected("LENOVO", "20XW", "ann-zq7")},
      {"empty product name",
       std::map<std::string, std::string>{{"sys_vendor", "Dell Inc."}, {"product_name", " \n"}},
       "/home/b", collected("Dell Inc.", "unknown_linux", "b")},
      {"no vendor file", std::map<std::string, std::string>{{"product_name", "X1"}}, "/home/b",
       collected("unknown_linux", "X1", "b")},
      {"no folder", std::nullopt, "/home/b", collected("unknown_linux", "unknown_linux", "b")},
      {"home is the root", lenovo, "/", collected("LENOVO", "20XW", "unknown_fallback")},
      {"no home", lenovo, std::nullopt, collected("LENOVO", "20XW", "unknown_fallback")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole records are compared, so a value that lands in the wrong field fails as well.
    EXPECT_EQ(run(collect_device_info(sources(c.dmi, c.home))), c.expected);
  }
}

TEST_F(DeviceInfoTest, TheDefaultHomeIsTheEnvironmentsHome) {
  // The fixture's HOME is a temporary folder named "home".
  auto s = sources(std::nullopt);
  // An empty function makes collect_device_info fall back to default_home_folder, which looks at
  // HOME first.
  s.home_folder = nullptr;
  EXPECT_EQ(run(collect_device_info(s)).username, "home");
}

TEST_F(DeviceInfoTest, TheRecordIsWrittenAsNineStringsInFieldOrder) {
  auto s = sources(std::map<std::string, std::string>{{"sys_vendor", "LENOVO\n"},
                                                      {"product_name", " 20XW  \n"}});
  check(run(analytics_store_refresh(store, s)));
  // Compared as text, since a change in member order would still parse to an equal object.
  EXPECT_EQ(row(),
            R"({"manufacturer":"LENOVO","model":"20XW","brand":"unknown_linux",)"
            R"("webview_version":"unknown_fallback","os_version":"6.1.0-test","os_name":"linux",)"
            R"("os_arch":"x86_64","platform":"linux","username":"ann-zq7"})");
}

TEST_F(DeviceInfoTest, TheKeptCopyReadsOnlyInItsShapes) {
  // Short values, so that each stored form below can be written out by hand and still give this
  // same record.
  const Info valid = collected("M", "N", "u");
  const std::string object = device_info_json_text(valid);
  const std::string array = R"(["M","N","unknown_linux","unknown_fallback","6.1.0-test",)"
                            R"("linux","x86_64","linux","u"])";
  struct Case {
    const char* name;
    std::string stored;
    bool reads;
  };
  // Dropping the last character removes the closing brace, so a member can be appended by hand;
  // this is how the repeated "model" is made, which a json object could not hold. Dumping a json
  // string gives the row one more layer of quoting. In the deep case the outer text is a plain
  // string and passes, and its 200 nested arrays are refused by the second parse, past the limit
  // of 128.
  const Case cases[] = {
      {"the written object", object, true},
      {"a tenth member", object.substr(0, object.size() - 1) + R"(,"extra":1})", true},
      {"members in another order",
       R"({"username":"u","platform":"linux","os_arch":"x86_64","os_name":"linux",)"
       R"("os_version":"6.1.0-test","webview_version":"unknown_fallback",)"
       R"("brand":"unknown_linux","model":"N","manufacturer":"M"})",
       true},
      {"no username",
       [&] {
         // The plain json type sorts the members on dumping, which does no harm as they are read
         // by name; the missing one alone makes this fail.
         auto j = json::parse(object);
         j.erase("username");
         return j.dump();
       }(),
       false},
      {"a number in model",
       [&] {
         auto j = json::parse(object);
         j["model"] = 7;
         return j.dump();
       }(),
       false},
      {"a repeated member", object.substr(0, object.size() - 1) + R"(,"model":"N"})", false},
      {"a string holding the object", json(object).dump(), true},
      {"a string holding the object and white space", json(object + " \n").dump(), true},
      {"a string holding the object and more", json(object + " x").dump(), false},
      {"nine strings in an array", array, true},
      {"eight strings in an array", R"(["M","N","a","b","c","d","e","f"])", false},
      {"a number", "42", false},
      {"not JSON", "{", false},
      {"too deep", json(std::string(200, '[') + std::string(200, ']')).dump(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_row(c.stored);
    // The counter runs on through the loop, so it is cleared before each read.
    collections = 0;
    auto read = run(read_device_info(store, true, sources(std::nullopt)));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, c.reads ? valid : device_info_with_all_fields("unknown_broken_json"));
    EXPECT_EQ(collections, 0) << "a kept copy is never collected over";
    EXPECT_EQ(row(), c.stored) << "nor written";
  }
}

TEST_F(DeviceInfoTest, TheStartCollectsAlwaysAndAnIdentifyOnlyWithoutARow) {
  // Only the vendor has a file, so "A" in the manufacturer shows that these sources were used.
  auto s = sources(std::map<std::string, std::string>{{"sys_vendor", "A"}});
  // No row: the cached read collects and writes.
  EXPECT_EQ(run(read_device_info(store, true, s))->manufacturer, "A");
  EXPECT_EQ(collections, 1);
  EXPECT_EQ(parse_device_info_text(*row()).manufacturer, "A");

  // A valid row with other values, so that a refresh which trusted the kept copy would leave "old"
  // behind.
  set_row(device_info_json_text(collected("old", "old", "old")));
  check(run(analytics_store_refresh(store, s)));
  check(run(analytics_store_refresh(store, s)));
  // One collection by the first cached read and one by each of the two refreshes.
  EXPECT_EQ(collections, 3) << "every start collects anew";
  EXPECT_EQ(parse_device_info_text(*row()).manufacturer, "A");

  EXPECT_EQ(run(read_device_info(store, true, s))->manufacturer, "A");
  EXPECT_EQ(collections, 3) << "an identify reads the kept copy";
}

}  // namespace
}  // namespace tw::features::deviceinfo
