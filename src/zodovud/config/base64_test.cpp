#include "zodovud/config/base64.h"

#include <gtest/gtest.h>

namespace tw::zodovud::config {
namespace {

TEST(Base64, DecodesStandardTextAndRefusesEverythingElse) {
  struct Row {
    std::string text;
    std::string result;  // decoded bytes, or "error: ..."
  };
  for (const Row& row : std::vector<Row>{
           {"", ""},
           {"aGk=", "hi"},
           {"aGkh", "hi!"},
           {"aA==", "h"},
           {"+/8=", "\xfb\xff"},
           {"aGk", "error: invalid length 3"},
           {"aGk==", "error: invalid length 5"},
           {"a===", "error: invalid padding"},
           {"aG=k", "error: invalid padding"},
           {"aGk-", "error: invalid symbol `-` at offset 3"},
           {"aG k", "error: invalid symbol byte 0x20 at offset 2"},
           {"aGl=", "error: invalid last symbol `l` at offset 2"},
           {"aB==", "error: invalid last symbol `B` at offset 1"},
       }) {
    auto r = decode_base64(row.text);
    EXPECT_EQ(r ? *r : "error: " + r.error().message(), row.result) << row.text;
  }
}

}  // namespace
}  // namespace tw::zodovud::config
