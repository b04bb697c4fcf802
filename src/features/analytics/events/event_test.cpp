/*
 * Checks the event codec in both directions: serialize_event turns an Event into a JSON value, and
 * deserialize_event turns text back into an Event or an error. One test sends a sample of each
 * alternative through both and compares the outcome with the original. The other two pin exact
 * written text and exact reading results, error messages included, for chosen inputs. The samples
 * come from one_of_each, whose order the round trip relies on.
 */
#include "features/analytics/events/event.h"

#include <gtest/gtest.h>

#include "features/analytics/events/test_support.h"

#include <limits>

namespace tw::features::analytics {
namespace event_test {
namespace {

using nlohmann::json;
using testing::member_names;

// Builds one sample per alternative of Event, in the order of the variant. The round-trip test
// casts the position to AnalyticsEventKind, so a new event must go in at its variant position;
// elsewhere it would shift later samples off their kinds.
std::vector<Event> one_of_each() {
  NonFatalError report;
  report.message = "kv-store-open";
  report.thread_name = "main";
  report.errorMessage = "a";
  report.causes = {"kv-store-open", "disk full"};
  // An engaged but empty stack trace, which must come back as a present value and not as nullopt
  // for the comparison to hold.
  report.stacktrace = stacktrace_parser::Stacktrace{};
  // A brace list whose elements are pairs starting with a string becomes an object in
  // nlohmann::json, so this is {"k":1} and not an array.
  report.payload = json{{"k", 1}};
  MediaFileInfo info;
  info.input_file_extension = "mp4";
  info.status = media_file_status::Success{};
  return {
      AppLaunch{},
      AppClose{},
      StartupCheckpoints{{{"entrypoint", 1}, {"frontend-x", -5000}}},
      PanicHook{"boom", "src/a.cpp", "12", "5", "worker"},
      SignalRecovery{"SIGSEGV", "11", std::nullopt, "e"},
      report,
      DependenciesDownloadStart{},
      DependenciesDownloadSuccess{120},
      DependenciesValidationStart{},
      DependenciesValidationSuccess{7},
      BootstrapSuccess{-1},
      BootstrapError{"critical", 1200},
      MediaPresetsUpdate{MediaProcessingSettings{}, json{{"gif", {{"type", "invalid"}}}}},
      MediaFilesAdd{common::source::AppMenu{}, 3, 1, {MediaFilesAddInputFileInfo{}}, {}},
      MediaFilesExecutionTrigger{common::trigger_source::WebBottomBarCompressButton{}, {info}, {}},
      MediaFilesExecutionFinish{{}, {info}, 900},
      WindowEvent{"main", WindowEventType::focus_lost},
  };
}

TEST(AnalyticsEventTest, EveryVariantIsWrittenAndReadBackEqual) {
  const auto events = one_of_each();
  ASSERT_EQ(events.size(), std::variant_size_v<Event>);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(analytics_event_kind(events[i]), static_cast<AnalyticsEventKind>(i));
    auto value = serialize_event(events[i]);
    ASSERT_TRUE(value) << i << ": " << value.error().full_text();
    auto read = deserialize_event(value->dump());
    ASSERT_TRUE(read) << value->dump() << ": " << read.error().full_text();
    EXPECT_EQ(*read, events[i]) << value->dump();
  }
}

TEST(AnalyticsEventTest, Writing) {
  EXPECT_EQ(serialize_event(AppClose{})->dump(), R"({"_type":"AppClose"})");
  // nlohmann::json keeps object members sorted by name, whatever order the struct declares.
  // `_type` comes first because the underscore sorts before lower-case letters.
  EXPECT_EQ(member_names(*serialize_event(PanicHook{})),
            (std::vector<std::string>{"_type", "location_column", "location_file", "location_line",
                                      "message", "thread_name"}));
  NonFatalError report;
  report.errorMessage = "a";
  report.error_message = "a";
  // The order is by byte: `M` (0x4D) sorts before `_` (0x5F), so `errorMessage` lands ahead of
  // `error_debug`. The two similar names are separate members, as the next check on
  // `error_message` shows.
  const auto names = member_names(*serialize_event(report));
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"_type", "causes", "errorMessage", "error_debug"}));
  EXPECT_EQ((*serialize_event(report))["error_message"], "a");

  // The absent members are written as null, and those nulls must read back as nullopt.
  const Event signal = SignalRecovery{"raw", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(serialize_event(signal)->dump(),
            R"({"_type":"SignalRecovery","signal_info_raw":"raw","signal_recovery_error":null,)"
            R"("signal_timestamp":null,"signal_value":null})");
  EXPECT_EQ(deserialize_event(serialize_event(signal)->dump()), signal);
  EXPECT_EQ(serialize_event(BootstrapSuccess{})->dump(),
            R"({"_type":"BootstrapSuccess","duration_millis":-1})");
  EXPECT_EQ(serialize_event(StartupCheckpoints{})->dump(),
            R"({"_type":"StartupCheckpoints","checkpoints":{}})");
  // Held in 128 bits so that one step past a limit is a real out-of-range number; in 64 bits
  // max_u64 + 1 would wrap to 0.
  const __int128 max_u64 = std::numeric_limits<std::uint64_t>::max();
  const __int128 min_i64 = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(serialize_event(StartupCheckpoints{{{"a", max_u64}, {"b", min_i64}}})->dump(),
            R"({"_type":"StartupCheckpoints","checkpoints":{"a":18446744073709551615,)"
            R"("b":-9223372036854775808}})");
  for (__int128 out_of_range : {max_u64 + 1, min_i64 - 1}) {
    // Checkpoint values may run from -9223372036854775808 to 18446744073709551615. One value
    // beyond that refuses the whole event, even though `a` is within range.
    auto refused = serialize_event(StartupCheckpoints{{{"a", 1}, {"b", out_of_range}}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "number out of range");
  }
}

TEST(AnalyticsEventTest, Reading) {
  const std::string settings =
      serialize_event(MediaFilesExecutionFinish{})->at("processing_settings").dump();
  std::string nested_payload = R"({"_type":"NonFatalError","message":"m","thread_name":"t",)"
                               R"("causes":[],"payload":)";
  // Puts 129 arrays inside the event object, and the final brace closes that object, so the
  // brackets balance and the nesting depth is what this case tests.
  nested_payload += std::string(129, '[') + std::string(129, ']') + "}";
  struct Case {
    std::string text;
    std::optional<Event> event;  // none: fails with `error`
    // Left empty in a case that succeeds, and also in a failing case where just the refusal is
    // checked and not its wording.
    std::string error;
  };
  // The tag may stand last in an object, and unknown members are skipped. In the array form the
  // tag comes first and members follow by position: ["WindowEvent","main"] has one of two, hence
  // `invalid length 1`. A WindowEventType also reads from its index, so 1 is focus_gained while 3
  // is past the end. MediaFilesExecutionFinish puts files before settings in the array form, the
  // reverse of the aggregate in one_of_each.
  const Case cases[] = {
      {"5", std::nullopt, "invalid type: integer `5`, expected internally tagged enum Event"},
      {"{}", std::nullopt, "missing field `_type`"},
      {R"({"_type":"AppClose","_type":"AppClose"})", std::nullopt, "duplicate field `_type`"},
      {R"({"_type":"appLaunch"})", std::nullopt,
       "unknown variant `appLaunch`, expected one of `AppLaunch`, `AppClose`, "
       "`StartupCheckpoints`, `PanicHook`, `SignalRecovery`, `NonFatalError`, "
       "`DependenciesDownloadStart`, `DependenciesDownloadSuccess`, "
       "`DependenciesValidationStart`, `DependenciesValidationSuccess`, `BootstrapSuccess`, "
       "`BootstrapError`, `MediaPresetsUpdate`, `MediaFilesAdd`, `MediaFilesExecutionTrigger`, "
       "`MediaFilesExecutionFinish`, `WindowEvent`"},
      {R"({"_type":"AppClose","x":[1]})", AppClose{}, ""},
      {R"({"message":"m","thread_name":"web","causes":[],"_type":"NonFatalError"})",
       NonFatalError{.message = "m", .thread_name = "web"}, ""},
      {R"({"_type":"NonFatalError","message":"m","thread_name":"web"})", std::nullopt,
       "missing field `causes`"},
      {R"({"_type":"PanicHook","message":"m","location_file":"f","location_line":12,)"
       R"("location_column":"5","thread_name":"t"})",
       std::nullopt, "invalid type: integer `12`, expected a string"},
      {R"({"_type":"PanicHook","message":"m","location_file":"f","location_line":"12",)"
       R"("location_column":"5","thread_name":"t"})",
       PanicHook{"m", "f", "12", "5", "t"}, ""},
      {R"({"_type":"WindowEvent","label":"main","event_type":1})",
       WindowEvent{"main", WindowEventType::focus_gained}, ""},
      {R"({"_type":"WindowEvent","label":"main","event_type":{"focus_lost":null}})",
       WindowEvent{"main", WindowEventType::focus_lost}, ""},
      {R"({"_type":"WindowEvent","label":"main","event_type":3})", std::nullopt,
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"_type":"WindowEvent","label":"main","event_type":"closed"})", std::nullopt,
       "unknown variant `closed`, expected one of `destroyed`, `focus_gained`, `focus_lost`"},
      {R"(["WindowEvent","main","destroyed"])", WindowEvent{"main", WindowEventType::destroyed},
       ""},
      {R"(["WindowEvent","main"])", std::nullopt,
       "invalid length 1, expected struct variant Event::WindowEvent with 2 elements"},
      {"[]", std::nullopt, "missing field `_type`"},
      {R"(["MediaFilesExecutionFinish",[],)" + settings + ",5]",
       MediaFilesExecutionFinish{.duration_millis = 5}, ""},
      {R"({"_type":"AppClose"} x)", std::nullopt, ""},
      {nested_payload, std::nullopt, ""},
      {R"({"_type":"MediaFilesExecutionFinish","media_files":[],"processing_settings":)" +
           settings + R"(,"duration_millis":1.5})",
       std::nullopt, "invalid type: floating point `1.5`, expected u64"},
      {R"({"_type":"BootstrapSuccess","duration_millis":"1"})", std::nullopt,
       R"(invalid type: string "1", expected i128)"},
  };
  for (const auto& c : cases) {
    auto read = deserialize_event(c.text);
    if (c.event) {
      ASSERT_TRUE(read) << c.text << ": " << read.error().full_text();
      EXPECT_EQ(*read, *c.event) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      if (!c.error.empty()) {
        EXPECT_EQ(read.error().message(), c.error) << c.text;
      }
    }
  }
  // A checkpoint name given twice keeps its last value.
  auto repeated =
      deserialize_event(R"({"_type":"StartupCheckpoints","checkpoints":{"a":1,"a":-2}})");
  ASSERT_TRUE(repeated) << repeated.error().full_text();
  // Repeating `_type` is an error in the table above, but a repeated key inside the checkpoint map
  // is accepted.
  EXPECT_EQ(std::get<StartupCheckpoints>(*repeated).checkpoints.at("a"), -2);
}

}  // namespace
}  // namespace event_test
}  // namespace tw::features::analytics
