#include "features/fsproxy/query.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "features/fsproxy/handler.h"

namespace tw::features::fsproxy {
namespace {

TEST(FsProxyQueryTest, ReadsFormEncodedMembersInAnyOrder) {
  auto q = fsproxy_read_query(
      "timestamp=17&resource_path=a%2Fb+c%zz&xxx=ab&other=1&request_type=RESOURCE&other=2&&index=+"
      "7");
  ASSERT_TRUE(q) << q.error().full_text();
  EXPECT_EQ(q->request_type, FsProxyRequestType::kResource);
  EXPECT_EQ(q->timestamp, "17");
  EXPECT_EQ(q->xxx, "ab");
  EXPECT_EQ(q->resource_path, "a/b c%zz");
  // "+" is a blank before the number is read, as the front end's encoder sends a plus as %2B.
  EXPECT_EQ(q->index, " 7");
  EXPECT_EQ(q->id, std::nullopt);
  auto plus = fsproxy_read_query("request_type=GIF_PLAYER_FRAME&xxx=&timestamp=&index=%2B7");
  ASSERT_TRUE(plus);
  EXPECT_EQ(plus->index, "+7");
  EXPECT_EQ(plus->xxx, "");
}

TEST(FsProxyQueryTest, RefusalsNameTheMemberOrTheValue) {
  struct Row {
    std::string query;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"", "missing field `request_type`"},
      {"request_type=INPUT_FILE&timestamp=1", "missing field `xxx`"},
      {"request_type=INPUT_FILE&xxx=a", "missing field `timestamp`"},
      {"request_type=INPUT_FILE&xxx=a&timestamp=1&id=x&id=x", "duplicate field `id`"},
      {"request_type=input_file&xxx=a&timestamp=1",
       "unknown variant `input_file`, expected one of `INPUT_FILE`, `INPUT_FILE_THUMBNAIL`, "
       "`VIDEO_TRIMMER_FRAME`, `GIF_PLAYER_FRAME`, `RESOURCE` for field `request_type`"},
  };
  for (const auto& row : rows) {
    auto q = fsproxy_read_query(row.query);
    ASSERT_FALSE(q) << row.query;
    EXPECT_EQ(q.error().message(), row.message) << row.query;
  }
}

TEST(FsProxyQueryTest, SignedTextCarriesEveryPresentMemberInItsOrder) {
  FsProxyQuery q;
  q.request_type = FsProxyRequestType::kVideoTrimmerFrame;
  q.timestamp = "42";
  q.resource_path = "r";
  q.index = "+7";
  q.id = "file_1";
  EXPECT_EQ(fsproxy_signed_text(q, "s3"),
            "timestamp_42_secret_s3_request_type_VIDEO_TRIMMER_FRAME_id_file_1_index_+7_"
            "resource_path_r");
  q.id.reset();
  q.resource_path.reset();
  EXPECT_EQ(fsproxy_signed_text(q, "s3"),
            "timestamp_42_secret_s3_request_type_VIDEO_TRIMMER_FRAME_index_+7");
}

TEST(FsProxyQueryTest, IndexIsAnUnsigned64BitDecimal) {
  struct Row {
    std::optional<std::string> index;
    std::optional<std::uint64_t> value;  // none: the error below
    std::string error;
  };
  const std::vector<Row> rows = {
      {"0", 0, ""},
      {"+7", 7, ""},
      {"007", 7, ""},
      {"18446744073709551615", 18446744073709551615ull, ""},
      {std::nullopt, std::nullopt, "query-index-required"},
      {"", std::nullopt, "number-parse-error="},
      {"+", std::nullopt, "number-parse-error="},
      {"-", std::nullopt, "number-parse-error="},
      {"-1", std::nullopt, "number-parse-error="},
      {"++1", std::nullopt, "number-parse-error="},
      {"abc", std::nullopt, "number-parse-error="},
      {"1 ", std::nullopt, "number-parse-error="},
      {" 1", std::nullopt, "number-parse-error="},
      {"0x10", std::nullopt, "number-parse-error="},
      {"18446744073709551616", std::nullopt, "number-parse-error="},
  };
  for (const auto& row : rows) {
    FsProxyQuery q;
    q.index = row.index;
    auto parsed = fsproxy_parse_index(q);
    if (row.value) {
      ASSERT_TRUE(parsed) << *row.index;
      EXPECT_EQ(*parsed, *row.value);
      continue;
    }
    ASSERT_FALSE(parsed) << row.index.value_or("(absent)");
    const std::string& message = parsed.error().message();
    if (row.error == "query-index-required") {
      EXPECT_EQ(message, row.error);
    } else {
      EXPECT_EQ(message.substr(0, row.error.size()), row.error) << *row.index;
      EXPECT_GT(message.size(), row.error.size()) << "a reason follows: " << *row.index;
    }
  }
}

}  // namespace
}  // namespace tw::features::fsproxy
