// The Origin and Host checks on header values, one table each; the served answers are in
// endpoint_test.cpp.
#include "features/mcpserver/guards.h"

#include <gtest/gtest.h>

namespace tw::features::mcpserver {
namespace {

// Rows cover the three outcomes by the form of the value. "null" has no "://" and is read as a
// bare host name, so it is not local rather than invalid.
TEST(McpGuardsTest, OriginVerdicts) {
  // Stands for "no refusal": `value_or(kPass)` turns an absent verdict into it, so passing and
  // refused rows share one comparison. It must differ from both messages.
  constexpr std::string_view kPass = "";
  constexpr std::string_view kInvalid = "Invalid Origin header";
  constexpr std::string_view kNotLocal = "Origin must be local";
  // Two rows swap the names around '@' to show that only the part after it counts as the host.
  const std::pair<std::string, std::string_view> cases[] = {
      {"http://localhost:9", kPass},
      {"https://127.0.0.1", kPass},
      {"http://[::1]:3000", kPass},
      {"http://localhost", kPass},
      {"chrome-extension://localhost", kPass},
      {"http://user:pw@localhost:1/path?q", kPass},
      {"localhost:8080", kPass},
      {"127.0.0.1", kPass},
      {"null", kNotLocal},
      {"http://LOCALHOST", kNotLocal},
      {"http://localhost.evil.example", kNotLocal},
      {"http://evil.example", kNotLocal},
      {"http://127.0.0.2", kNotLocal},
      {"http://localhost@evil.example", kNotLocal},
      {"http://evil.example@localhost", kPass},
      {"/local/path", kNotLocal},
      {"file://", kInvalid},
      {"http://", kInvalid},
      {std::string("http://local\xC3\xA9host"), kInvalid},
      {std::string("http://localhost\x7F"), kInvalid},
      {"http://local host", kInvalid},
      {"http://localhost:80a", kInvalid},
      {"http://[::1", kInvalid},
      {"", kInvalid},
      {"ht tp://localhost", kInvalid},
  };
  for (const auto& [origin, expected] : cases) {
    const auto verdict = origin_refusal(origin);
    EXPECT_EQ(verdict.value_or(kPass), expected) << origin;
  }
  // An absent header is checked apart because the table's plain strings cannot express it.
  EXPECT_FALSE(origin_refusal(std::nullopt));
}

TEST(McpGuardsTest, HostVerdicts) {
  struct Case {
    // Optional, so that a row can stand for a request without the header.
    std::optional<std::string> host;
    unsigned status;  // 0: passes
    std::string body;
  };
  const Case cases[] = {
      {"localhost", 0, ""},
      {"LOCALHOST:1234", 0, ""},
      {"127.0.0.1:55355", 0, ""},
      {"[::1]:8", 0, ""},
      {"[::1]", 0, ""},
      {std::nullopt, 400, "Bad Request: missing Host header"},
      {std::string("localh\xC3\xB6st"), 400, "Bad Request: Invalid Host header encoding"},
      {"local host", 400, "Bad Request: Invalid Host header"},
      {"localhost:abc", 400, "Bad Request: Invalid Host header"},
      {"", 400, "Bad Request: Invalid Host header"},
      {"example.com", 403, "Forbidden: Host header is not allowed"},
      {"127.0.0.2:80", 403, "Forbidden: Host header is not allowed"},
      {"localhost.evil.example", 403, "Forbidden: Host header is not allowed"},
  };
  for (const auto& c : cases) {
    const auto refusal = host_refusal(c.host);
    const std::string what = c.host.value_or("(none)");
    // A passing row has no response to inspect, so the loop moves on before the status and body
    // checks.
    if (c.status == 0) {
      EXPECT_FALSE(refusal) << what;
      continue;
    }
    // An assertion rather than an expectation, since the next lines dereference the refusal; a
    // failure here ends the test and leaves later rows unchecked.
    ASSERT_TRUE(refusal) << what;
    EXPECT_EQ(refusal->status, c.status) << what;
    EXPECT_EQ(refusal->body, c.body) << what;
  }
}

}  // namespace
}  // namespace tw::features::mcpserver
