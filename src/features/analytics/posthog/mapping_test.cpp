/*
 * Checks the way from an event to its request body: events are mapped over the common properties,
 * inspected in their mapped form, then serialized and parsed back for comparison. The fixture's
 * accessors unpack the nested variants and throw when an event took another form, so a wrong
 * mapping shows up at the lookup. Expected values often take the common properties afresh, which
 * works only while the clock stays put between mapping and comparing. Identify events and events
 * with a refused extra value are built by hand, since mapping an `Event` is not how these tests
 * obtain them.
 */
#include "features/analytics/posthog/mapping.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "features/analytics/events/test_support.h"
#include "features/analytics/posthog/test_support.h"
#include "features/analytics/report.h"
#include "lib/runtime/spawn_reported.h"
#include "service/posthog/test_support.h"
#include "support/log_capture.h"

namespace tw::features::analytics::posthog {
namespace {

using nlohmann::json;
using testing::kTestApiKey;
using testing::PosthogTest;

// Default-constructs each alternative of the `Event` variant by its index. An alternative added
// later is covered without touching this list, but it must be default-constructible or this stops
// compiling.
template <std::size_t... I>
std::vector<Event> one_of_each(std::index_sequence<I...>) {
  return {Event(std::in_place_index<I>)...};
}

class PosthogMappingTest : public PosthogTest {
 protected:
  json common_json() { return *common_properties_json(common()); }
  static const CaptureEvent& capture(const MappedEvent& m) { return std::get<CaptureEvent>(m); }
  // Both `std::get` calls throw `std::bad_variant_access` for a capture or identify event, which
  // ends the test as a failure. The returned reference points into `m`.
  static const ReservedEvent::Exception& exception_event(const MappedEvent& m) {
    return std::get<ReservedEvent::Exception>(std::get<ReservedEvent>(m).event);
  }
  // Throws unless the list holds exactly one exception, because a gtest ASSERT cannot be used in a
  // function that returns a value. The result refers into `m`, so over a temporary it may be used
  // only within the same full expression, as in `only_exception(map(x)).stacktrace`.
  static const Exception& only_exception(const MappedEvent& m) {
    const auto& list = exception_event(m).properties.exception_list;
    if (list.size() != 1) throw std::runtime_error("not one exception");
    return list.front();
  }
  // The body's one exception object.
  static json body_exception(const MappedEvent& m) {
    // `at(0)` throws on an empty or absent list, but a second entry would go unnoticed here;
    // `only_exception` is the accessor that checks the count.
    return body_of(m)["properties"]["$exception_list"].at(0);
  }
};

TEST_F(PosthogMappingTest, EveryVariantHasItsNameAndGateClass) {
  // Kinds in neither set are expected to be capture events under the secondary quotas, so a new
  // primary kind has to be added here as well.
  const std::set<AnalyticsEventKind> primary = {
      AnalyticsEventKind::kAppLaunch, AnalyticsEventKind::kAppClose,
      AnalyticsEventKind::kStartupCheckpoints, AnalyticsEventKind::kDependenciesDownloadSuccess,
      AnalyticsEventKind::kDependenciesValidationSuccess};
  const std::set<AnalyticsEventKind> errors = {AnalyticsEventKind::kPanicHook,
                                               AnalyticsEventKind::kSignalRecovery,
                                               AnalyticsEventKind::kNonFatalError};
  for (const Event& event : one_of_each(std::make_index_sequence<std::variant_size_v<Event>>())) {
    const AnalyticsEventKind kind = analytics_event_kind(event);
    SCOPED_TRACE(analytics_event_service_name(kind));
    const MappedEvent mapped = map(event);
    if (errors.contains(kind)) {
      EXPECT_EQ(exception_event(mapped).event_type, "exception");
      EXPECT_EQ(body_of(mapped)["event"], "$exception");
      EXPECT_FALSE(uses_primary_gates(mapped));
    } else {
      EXPECT_EQ(capture(mapped).name, analytics_event_service_name(kind));
      EXPECT_EQ(body_of(mapped)["event"], analytics_event_service_name(kind));
      EXPECT_EQ(uses_primary_gates(mapped), primary.contains(kind));
    }
  }
  // No alternative of `Event` is mapped to an identify event in the loop above, so its gate class
  // is checked on one built directly.
  const MappedEvent identify = ReservedEvent{ReservedEvent::Identify{.common = common()}};
  EXPECT_TRUE(uses_primary_gates(identify));
}

TEST_F(PosthogMappingTest, PlainEventsCarryTheirOwnMembersUnderTheCommonOnes) {
  StartupCheckpoints unwritable;
  // 2^64 is one more than the largest 64-bit unsigned value, so this checkpoint cannot be written
  // as a JSON integer. The event is still expected to map, with nothing but the common properties.
  unwritable.checkpoints["entrypoint-after-plugins"] = static_cast<__int128>(1) << 64;
  struct Case {
    Event event;
    const char* name;
    json own;  // what the properties hold besides the common members
  };
  const Case cases[] = {
      {AppLaunch{}, "desktop.shell.launch", json::object()},
      {unwritable, "desktop.shell.startup.checkpoints", json::object()},
      {WindowEvent{.label = "main", .event_type = WindowEventType::focus_lost},
       "desktop.shell.window_event",
       {{"label", "main"}, {"event_type", "focus_lost"}}},
      {BootstrapError{.stage = "critical", .duration_millis = 1200},
       "desktop.shell.bootstrap.error",
       {{"stage", "critical"}, {"duration_millis", 1200}}},
  };
  // Must be in place before the first mapping, so that a report raised by the unwritable event
  // would be recorded.
  ScopedRecordingReports reports;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MappedEvent mapped = map(c.event);
    json expected = c.own;
    // `update` overwrites members that already exist, which gives the expectation the same
    // precedence as the mapping: the common value wins.
    expected.update(common_json());
    EXPECT_EQ(capture(mapped).name, c.name);
    EXPECT_EQ(capture(mapped).properties, expected);
    EXPECT_EQ(body_of(mapped)["properties"], expected);
  }
  EXPECT_TRUE(reports.keys().empty()) << "a refused write is no failure of its own";

  // A member named like a common property gives way to it; nulls and the tag go.
  auto merged = posthog_capture_event(
      AnalyticsEventKind::kAppClose,
      {{"_type", "AppClose"}, {"timestamp", "earlier"}, {"gone", nullptr}, {"n", 1}}, common());
  ASSERT_TRUE(merged);
  json expected = {{"n", 1}};
  expected.update(common_json());
  EXPECT_EQ(merged->properties, expected);
  // Names the overwritten member on its own: "earlier" must be gone, whatever the merged
  // comparison above was built from.
  EXPECT_EQ(merged->properties["timestamp"], common().timestamp);
}

TEST_F(PosthogMappingTest, ErrorReportsGetTheirValueFromTheFirstMessageOrTheCauses) {
  struct Case {
    const char* name;
    NonFatalError error;
    const char* type;
    const char* value;
  };
  // The type is always the scrubbed `message`; the value is the part with a choice.
  // `error_message` comes before `errorMessage`, and a blank one leads straight to the causes:
  // with "   " and "other" both set, the result is "x\ny", not "other". With only `error_debug`
  // set, that text is used ahead of the causes. Causes are joined by newlines, so none at all
  // gives an empty value.
  const Case cases[] = {
      {"back end", {.message = "a-key", .causes = {"a-key", "b", "c"}}, "a-key", "a-key\nb\nc"},
      {"blank message",
       {.message = "m", .errorMessage = "other", .error_message = "   ", .causes = {"x", "y"}},
       "m",
       "x\ny"},
      {"front end",
       {.message = "m", .errorMessage = "front failed", .causes = {"x"}},
       "m",
       "front failed"},
      {"debug text",
       {.message = "m", .error_debug = "Error: debug", .causes = {"x"}},
       "m",
       "Error: debug"},
      {"no causes", {.message = "m"}, "m", ""},
      {"private path",
       {.message = "open-failed /home/ann/k.txt",
        .error_message = "open /home/ann/a.mp4 failed",
        .causes = {"open /home/ann/a.mp4 failed"}},
       "open-failed file.txt",
       "open file.mp4 failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NonFatalError error = c.error;
    // Set on a copy so that every case also has a path in its thread name, without changing the
    // table entry that is mapped again below.
    error.thread_name = "worker /home/ann";
    const MappedEvent mapped = map(error);
    const Exception& exception = only_exception(mapped);
    EXPECT_EQ(exception.type, c.type);
    EXPECT_EQ(exception.value, c.value);
    ASSERT_TRUE(exception.mechanism);
    EXPECT_EQ(exception.mechanism->handled, true);
    EXPECT_EQ(exception.mechanism->synthetic, false);
    EXPECT_FALSE(exception_event(mapped).properties.exception_fingerprint);

    const json body = body_of(mapped);
    EXPECT_EQ(body["event_type"], "exception");
    const json& properties = body["properties"];
    // The mechanism's unset `type` and `source` must be left out of the body; this whole-object
    // comparison would fail if they were written as nulls.
    EXPECT_EQ(properties["$exception_list"].at(0)["mechanism"],
              (json{{"handled", true}, {"synthetic", false}}));
    EXPECT_FALSE(properties.contains("$exception_fingerprint"));
    EXPECT_EQ(properties["thread_name"], "worker file");
    for (const auto& cause : properties["causes"])
      EXPECT_EQ(cause.get<std::string>().find("/home/ann"), std::string::npos) << cause;
    EXPECT_EQ(properties["distinct_id"], common().distinct_id);
  }
  // Index 5 is the "private path" case, so a case inserted before it shifts this lookup. It looks
  // at `extra` before serialization, to show that the scrubbing belongs to the mapping and not to
  // the body writer.
  const MappedEvent scrubbed = map(cases[5].error);
  EXPECT_EQ(exception_event(scrubbed).properties.extra["causes"],
            json::array({"open file.mp4 failed"}));
  EXPECT_EQ(exception_event(scrubbed).properties.extra["error_message"], "open file.mp4 failed");
}

TEST_F(PosthogMappingTest, FramesKeepTheirPlaceWithPathsScrubbed) {
  // A report without a stack trace has no `stacktrace` member at all, while one with an empty
  // trace, below, keeps the member with an empty frame list.
  NonFatalError without{.message = "k", .causes = {"k"}};
  EXPECT_FALSE(only_exception(map(without)).stacktrace);
  EXPECT_FALSE(body_exception(map(without)).contains("stacktrace"));

  NonFatalError empty = without;
  empty.stacktrace = stacktrace_parser::Stacktrace{};
  EXPECT_EQ(body_exception(map(empty))["stacktrace"],
            (json{{"type", "raw"}, {"frames", json::array()}}));

  stacktrace_parser::Frame full;
  full.function = "app::run";
  full.symbol = "app::run::h0";
  full.filename = "/home/ann/src/main.cpp";
  full.abs_path = "/home/ann/src/main.cpp";
  full.lineno = 12;
  // The service's column is 32 bits wide, so the value is reduced modulo 2^32: 4294967301 comes
  // out as 5.
  full.colno = (std::uint64_t{1} << 32) + 5;
  full.module = "app";
  full.context_line = "read /home/ann/a.mp4";
  stacktrace_parser::Frame bare;
  // A frame with nothing but an address keeps its position in the list under the name "__unknown";
  // dropping it would shift the frames around it. The address itself is not sent.
  bare.instruction_addr = stacktrace_parser::FrameAddress{4096};
  NonFatalError framed = without;
  framed.stacktrace = stacktrace_parser::Stacktrace{.frames = {full, bare}};
  // Comparing the whole array pins the order and the absent members too: `symbol` and `abs_path`
  // do not appear, and the bare frame has no null fields.
  EXPECT_EQ(body_exception(map(framed))["stacktrace"]["frames"],
            json::parse(R"([{"colno":5,"context_line":"read file.mp4","filename":"file.cpp",)"
                        R"("function":"app::run","lang":"cpp","lineno":12,"module":"app",)"
                        R"("platform":"custom"},)"
                        R"({"function":"__unknown","lang":"cpp","platform":"custom"}])"));
}

TEST_F(PosthogMappingTest, APayloadIsScrubbedAndTheReportWinsOverIt) {
  NonFatalError error{.message = "k", .thread_name = "main", .causes = {"k", "/tmp/x.log"}};
  // What the report alone contributes once its null members are dropped, with the second cause
  // already scrubbed.
  const json report = {{"thread_name", "main"}, {"causes", {"k", "file.log"}}};

  // An object payload is the base on which the report is laid: "overridden" gives way to "main",
  // while `path` and `nested` survive. Scrubbing reaches into nested objects and leaves numbers as
  // they are.
  error.payload = json{{"path", "/home/ann/a.mp4"},
                       {"thread_name", "overridden"},
                       {"nested", {{"p", "/tmp/x.txt"}, {"n", 2}}}};
  json expected = {{"path", "file.mp4"}, {"nested", {{"p", "file.txt"}, {"n", 2}}}};
  expected.update(report);
  EXPECT_EQ(exception_event(map(error)).properties.extra, expected);
  const json properties = body_of(map(error))["properties"];
  EXPECT_EQ(properties["path"], "file.mp4");
  EXPECT_EQ(properties["thread_name"], "main");
  EXPECT_FALSE(properties.contains("errorMessage")) << "the report's nulls are not sent";

  // A payload that is not an object has no members to merge, so the 5 disappears and only the
  // report's non-null members remain.
  error.payload = json(5);
  EXPECT_EQ(exception_event(map(error)).properties.extra, report);

  // Without a payload the report's unset texts stay in `extra` as explicit nulls, unlike in the
  // two payload cases above. `error_stack_lines` is not among them: when unset it is missing
  // altogether.
  error.payload.reset();
  json with_nulls = report;
  for (const char* name :
       {"errorMessage", "error_message", "error_debug", "error_name", "error_stack"})
    with_nulls[name] = nullptr;
  EXPECT_EQ(exception_event(map(error)).properties.extra, with_nulls);

  // Once set, the stack lines appear and are scrubbed line by line, keeping the text around the
  // path.
  error.error_stack_lines = std::vector<std::string>{"at f /home/ann/a.js"};
  EXPECT_EQ(exception_event(map(error)).properties.extra["error_stack_lines"],
            json::array({"at f file.js"}));
}

TEST_F(PosthogMappingTest, PanicsAndSignalRecoveriesBecomeExceptions) {
  struct PanicCase {
    const char* line;
    const char* column;
    std::uint32_t lineno;
    std::uint32_t colno;
  };
  // Line and column arrive as text. A leading plus is accepted, so "+7" gives 7; "x" and the empty
  // string give 0, and so does 99999999999, which is above the 32-bit maximum of 4294967295.
  const PanicCase panics[] = {{"12", "5", 12, 5}, {"x", "+7", 0, 7}, {"99999999999", "", 0, 0}};
  for (const auto& p : panics) {
    SCOPED_TRACE(p.line);
    const MappedEvent mapped = map(PanicHook{.message = "boom at /home/ann/x.rs",
                                             .location_file = "src\\main",
                                             .location_line = p.line,
                                             .location_column = p.column,
                                             .thread_name = "main"});
    // The location is joined from the texts as given, not from the parsed numbers, so a line of
    // "x" still reads "src\main:x:+7" although its frame says 0.
    const std::string location = std::string("src\\main:") + p.line + ":" + p.column;
    const Exception& exception = only_exception(mapped);
    EXPECT_EQ(exception.type, "panic unwind " + location);
    EXPECT_EQ(exception.value, "boom at file.rs");
    EXPECT_EQ(exception_event(mapped).properties.extra,
              (json{{"thread_name", "main"}, {"location", location}}));
    // A panic brings no stack trace of its own, so its one frame is made from the location under
    // the fixed function name "panic_unwind".
    EXPECT_EQ(body_exception(mapped)["stacktrace"],
              (json{{"type", "raw"},
                    {"frames", json::array({json{{"platform", "custom"},
                                                 {"lang", "cpp"},
                                                 {"function", "panic_unwind"},
                                                 {"filename", "src\\main"},
                                                 {"lineno", p.lineno},
                                                 {"colno", p.colno}}})}}));
  }

  // The age is counted in whole seconds, so the clock's milliseconds are divided down first.
  const std::string now = std::to_string(testing::kTestNowMillis / 1000);
  struct SignalCase {
    std::optional<std::string> stamp;
    std::string age;
  };
  // An absent or unreadable stamp counts as 0, which makes the age equal to the current time. The
  // second row needs a current time of 1765843200: less 1765843100 that is 100. A stamp in the
  // future gives 0 instead of wrapping around in unsigned arithmetic.
  const SignalCase signals[] = {
      {std::nullopt, now}, {"1765843100", "100"}, {"1865843100", "0"}, {"not a number", now}};
  for (const auto& s : signals) {
    SCOPED_TRACE(s.stamp.value_or("absent"));
    const MappedEvent mapped = map(SignalRecovery{.signal_info_raw = "SIGSEGV in /home/ann/core",
                                                  .signal_timestamp = s.stamp});
    // A signal recovery has no exception entry; its details travel only in `extra`, where missing
    // values read "unknown".
    EXPECT_TRUE(exception_event(mapped).properties.exception_list.empty());
    EXPECT_EQ(exception_event(mapped).properties.extra,
              (json{{"signal_info_raw", "SIGSEGV in /home/ann/core"},
                    {"signal_value", "unknown"},
                    {"signal_timestamp", s.stamp.value_or("unknown")},
                    {"signal_recovery_error", "unknown"},
                    {"seconds_since_timestamp", s.age}}));
    // The empty list is still written as `[]` in the body, not left out.
    EXPECT_EQ(body_of(mapped)["properties"]["$exception_list"], json::array());
  }
}

TEST_F(PosthogMappingTest, TheBodyListsItsMembersByNameAndTheHashLeavesOutTime) {
  const MappedEvent launch = map(AppLaunch{});
  const json body = body_of(launch);
  // Comparing the full list of names makes any added or lost top-level member fail here, including
  // one that `properties` also holds.
  EXPECT_EQ(
      analytics::testing::member_names(body),
      (std::vector<std::string>{"$lib", "$lib_version", "api_key", "app_env", "app_runtime_millis",
                                "distinct_id", "event", "library", "library_version",
                                "main_window_status", "properties", "timestamp"}));
  EXPECT_EQ(body["api_key"], kTestApiKey);
  // AppLaunch has no members of its own, so its properties are exactly the common ones.
  EXPECT_EQ(body["properties"], common_json());
  const CommonProperties c = common();
  const std::string lib = fmt::format(R"("$lib":"{}","$lib_version":"{}",)", c.lib, c.lib_version);
  const std::string id =
      fmt::format(R"("app_env":"production","distinct_id":"{}",)", c.distinct_id);
  const std::string library =
      fmt::format(R"("library":"{}","library_version":"{}")", c.lib, c.lib_version);
  // The hashed text is compact JSON with members in name order. Compared with the body it lacks
  // `timestamp`, `app_runtime_millis` and `main_window_status`, at the top level and inside
  // `properties` alike. The text is spelled out by hand so that a change in the order or in the
  // omitted members changes the digest and fails the test.
  const std::string hash_text = "{" + lib + R"("api_key":")" + kTestApiKey + R"(",)" + id +
                                R"("event":"desktop.shell.launch",)" + library +
                                R"(,"properties":{)" + lib + id + library + "}}";
  const auto first = serialized(launch);
  EXPECT_EQ(first.hash, service::posthog::testing::sha256_of(hash_text)) << hash_text;
  EXPECT_TRUE(std::regex_match(first.hash, std::regex("[0-9a-f]{64}")));

  // One second later the same event must give another body but the same hash, since only members
  // outside the hash depend on the clock.
  clock->set_unix_millis(testing::kTestNowMillis + 1000);
  const auto second = serialized(map(AppLaunch{}));
  EXPECT_NE(second.body, first.body);
  EXPECT_EQ(second.hash, first.hash);

  // Time inside a payload is left out too; any other member counts.
  auto with_payload = [&](json payload) {
    NonFatalError error{.message = "k", .causes = {"k"}};
    error.payload = std::move(payload);
    return serialized(map(error)).hash;
  };
  // The payload's timestamp ends up inside `properties`, so this shows that the omission is not
  // limited to the top level.
  EXPECT_EQ(with_payload({{"timestamp", "a"}, {"n", 1}}),
            with_payload({{"timestamp", "b"}, {"n", 1}}));
  EXPECT_NE(with_payload({{"n", 1}}), with_payload({{"n", 2}}));

  const json identify = body_of(ReservedEvent{ReservedEvent::Identify{
      .common = c,
      .properties = {.set = {{"$os", "Linux"}}, .set_once = {{"$initial_os", "Linux"}}}}});
  EXPECT_EQ(identify["event"], "$identify");
  // An exact comparison: unlike a capture event, an identify event keeps the common properties at
  // the top level only, and `properties` holds just the two sets.
  EXPECT_EQ(identify["properties"],
            (json{{"$set", {{"$os", "Linux"}}}, {"$set_once", {{"$initial_os", "Linux"}}}}));
  EXPECT_EQ(identify["distinct_id"], c.distinct_id);

  ReservedEvent::Exception numbered;
  numbered.common = c;
  numbered.properties.common = c;
  // 5 is neither an object nor null, so the conversion fails. Both sets of common properties are
  // filled in, which leaves this value as the only cause.
  numbered.properties.extra = 5;
  auto refused = serialize(ReservedEvent{numbered}, kTestApiKey);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "posthog-serialize-event-value");
}

// The sender hands its event over to be written: the body and hash must be those of the event
// written from a copy, whatever the variant, with every file of a list's event in it.
TEST_F(PosthogMappingTest, AnEventHandedOverIsWrittenAsItsCopyWouldBe) {
  std::vector<MappedEvent> mapped;
  for (const Event& event : one_of_each(std::make_index_sequence<std::variant_size_v<Event>>()))
    mapped.push_back(map(event));
  MediaFilesExecutionTrigger trigger;
  for (int i = 0; i < 3; ++i)
    trigger.media_files.push_back(MediaFileInfo{
        .input_file_extension = "png", .input_size = 100u + i, .input_size_readable = "100 B"});
  mapped.push_back(map(trigger));
  // The null member checks that both overloads treat nulls inside a set alike.
  mapped.push_back(ReservedEvent{ReservedEvent::Identify{
      .common = common(), .properties = {.set = {{"$os", "Linux"}, {"gone", nullptr}}}}});
  for (MappedEvent& event : mapped) {
    // The copy has to be written first, because handing the event over may leave it emptied.
    const auto copied = serialized(event);
    auto handed = serialize(std::move(event), kTestApiKey);
    ASSERT_TRUE(handed) << handed.error().full_text();
    EXPECT_EQ(handed->body, copied.body);
    EXPECT_EQ(handed->hash, copied.hash);
  }
  // Equal bodies would not reveal files lost by both overloads, so the three entries are counted
  // in a parsed body as well.
  EXPECT_EQ(json::parse(serialized(map(trigger)).body)["properties"]["media_files"].size(), 3u);
}

TEST_F(PosthogMappingTest, EventsMappedAtOnceOnAnEmptyTableShareOneDeviceId) {
  std::mutex mutex;
  std::set<std::string> ids;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 40; ++i) {
    // Shared ownership keeps the promise alive inside the coroutine after this loop pass has
    // ended.
    auto promise = std::make_shared<std::promise<void>>();
    done.push_back(promise->get_future());
    // Takes everything as parameters and captures nothing: parameters are kept in the coroutine's
    // frame, whereas captures live in the lambda object, which is gone after this pass while the
    // coroutine may still be suspended. The mutex and the set are passed by reference and must
    // outlive the tasks.
    auto task = [](client::AnalyticsClient c, std::shared_ptr<const Clock> at, std::mutex& m,
                   std::set<std::string>& out,
                   std::shared_ptr<std::promise<void>> p) -> boost::asio::awaitable<void> {
      auto mapped = co_await posthog_build_event_properties(AppLaunch{}, std::move(c), at);
      {
        // Locked only after the `co_await`, so the mutex is never held while the coroutine is
        // suspended.
        std::lock_guard lock(m);
        // A failed mapping adds "failed" as an id: mixed with real ids it breaks the size check,
        // and if all forty fail, the pattern check catches it.
        out.insert(mapped ? std::get<CaptureEvent>(*mapped).common.distinct_id : "failed");
      }
      p->set_value();
    };
    runtime::spawn_reported(rt.executor(), task(client, clock, mutex, ids, promise),
                            "posthog-device-id-test");
  }
  // Each promise is fulfilled after its insert, so once all futures are ready the set can be read
  // below without the lock.
  for (auto& d : done)
    ASSERT_EQ(d.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(ids.size(), 1u);
  const std::string id = *ids.begin();
  EXPECT_TRUE(std::regex_match(id, std::regex("device_id_[A-Za-z0-9]{48}"))) << id;
  EXPECT_EQ(body_of(map(AppClose{}))["distinct_id"], id);
  // A new client over the reopened store replaces the one used so far, so the id has to come from
  // what was stored, not from the earlier client's memory.
  client = new_client(reopened_store());
  EXPECT_EQ(body_of(map(AppClose{}))["distinct_id"], id) << "read back from the table";
}

TEST_F(PosthogMappingTest, TheKeyReachesNoLogLineAndNoErrorText) {
  // Installed before the client is created, so lines logged during its construction are captured
  // too.
  tw::testing::LogCapture log;
  std::string errors;
  client = new_client(reopened_store());
  // Passing a failed HTTP client makes the construction fail, which yields one of the two error
  // texts searched below.
  auto refused_client = client::analytics_client_new(
      *app, analytics_config(), store, settings.store,
      Result<std::shared_ptr<service::http::HttpClient>>(fail("tls-init-failed")), "1.2.3");
  ASSERT_FALSE(refused_client);
  errors += refused_client.error().full_text();

  std::string bodies;
  NonFatalError error{.message = "k", .causes = {"k"}};
  // Puts the key into the event's own data too, so logging a payload would be noticed as well.
  error.payload = json{{"api", kTestApiKey}};
  for (const Event& event : {Event(AppLaunch{}), Event(error), Event(PanicHook{})})
    bodies += serialized(map(event)).body;
  ReservedEvent::Exception numbered;
  // A text is refused like the number in the earlier test; its error is the one raised while the
  // key is at hand.
  numbered.properties.extra = "a text";
  auto refused = serialize(ReservedEvent{numbered}, kTestApiKey);
  ASSERT_FALSE(refused);
  errors += refused.error().full_text();

  // Shows that the search can find the key at all; without it, the two absence checks below could
  // pass on a mistaken key.
  EXPECT_NE(bodies.find(kTestApiKey), std::string::npos) << "the bodies carry it";
  EXPECT_EQ(log.text().find(kTestApiKey), std::string::npos) << log.text();
  EXPECT_EQ(errors.find(kTestApiKey), std::string::npos) << errors;
}

}  // namespace
}  // namespace tw::features::analytics::posthog
