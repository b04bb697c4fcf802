/*
 * Checks the wire form of the NonFatalError record on its own, outside an event: the exact text it
 * writes, that a filled report reads back equal, and which members may be missing on reading.
 */
#include "features/analytics/events/non_fatal_error.h"

#include <gtest/gtest.h>

namespace tw::features::analytics {
namespace {

TEST(NonFatalErrorRecordTest, WritesEveryMemberAndReadsWhatTheFrontEndSends) {
  NonFatalError report;
  report.message = "kv-store-open";
  report.thread_name = "main";
  report.causes = {"kv-store-open", "disk full"};
  // Written straight to text, the members keep their declared order; an event built as a JSON
  // value sorts them by name instead.
  EXPECT_EQ(tw::wire::write_json(report),
            R"({"message":"kv-store-open","thread_name":"main","errorMessage":null,)"
            R"("error_message":null,"error_debug":null,"error_name":null,"error_stack":null,)"
            R"("error_stack_lines":null,"causes":["kv-store-open","disk full"],)"
            R"("stacktrace":null,"payload":null})");

  report.errorMessage = "a";
  report.error_message = "b";
  report.error_stack_lines = std::vector<std::string>{"at x"};
  report.stacktrace = stacktrace_parser::Stacktrace{{stacktrace_parser::Frame{}}};
  report.stacktrace->frames[0].function = "f";
  report.payload = nlohmann::json{{"k", 1}};
  // Compares a result with a plain report, so a failed read counts as unequal.
  EXPECT_EQ(tw::wire::read_json<NonFatalError>(tw::wire::write_json(report)), report);

  auto minimal = tw::wire::read_json<NonFatalError>(
      R"({"message":"m","thread_name":"web","causes":[],"payload":null})");
  ASSERT_TRUE(minimal.has_value()) << minimal.error().message();
  EXPECT_FALSE(minimal->stacktrace.has_value());
  // A null payload reads as absent, not as an engaged optional holding a JSON null.
  EXPECT_FALSE(minimal->payload.has_value());

  auto no_causes = tw::wire::read_json<NonFatalError>(R"({"message":"m","thread_name":"web"})");
  ASSERT_FALSE(no_causes.has_value());
  EXPECT_EQ(no_causes.error().message(), "missing field `causes`");
}

}  // namespace
}  // namespace tw::features::analytics
