#include "features/mf/httpapi/json_body.h"

#include <gtest/gtest.h>

namespace tw::features::mf::httpapi {
namespace {

TEST(JsonContentType, OnlyApplicationJsonAndItsSuffixPass) {
  const std::pair<const char*, bool> rows[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"  Application/JSON ;charset=UTF-8", true},
      {"application/vnd.test+json", true},
      {"application/problem+JSON; a=b", true},
      {"application/jsonx", false},
      {"application/json5", false},
      {"application/+json", false},
      {"text/json", false},
      {"text/plain", false},
      {"application", false},
      {"application/", false},
      {"/json", false},
      {"application /json", false},
      {"application/vnd test+json", false},
      {"application/json\x01", false},
      {"", false},
  };
  for (const auto& [value, json] : rows)
    EXPECT_EQ(is_json_content_type(value), json) << value;
}

}  // namespace
}  // namespace tw::features::mf::httpapi
