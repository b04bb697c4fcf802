#include "features/ext/jsbridge/metadata.h"

#include <gtest/gtest.h>

#include "support/wire_rows.h"

namespace tw::features::ext::jsbridge {
namespace {

TEST(Metadata, ReadsTheHookResultAndRefusesWhatTheHookMayNotReturn) {
  auto r = tw::testing::from_text<Metadata>;
  tw::testing::expect_rows({
      {r, R"({"name":"video","version":3,"description":"","supportedMediaType":"video","x":1})",
       R"({"name":"video","version":3,"description":"","url":null,"supportedMediaType":"video"})"},
      {r,
       R"({"supportedMediaType":"pdf","url":"https://x","description":"d","version":18446744073709551615,"name":"n"})",
       R"({"name":"n","version":18446744073709551615,"description":"d","url":"https://x","supportedMediaType":"pdf"})"},
      {r, R"({"name":"n","version":1,"description":"d","url":null,"supportedMediaType":"gif"})",
       R"({"name":"n","version":1,"description":"d","url":null,"supportedMediaType":"gif"})"},
      {r, R"({"name":"n","version":1,"description":"d"})",
       "error: missing field `supportedMediaType`"},
      {r, R"({"name":"n","version":"1.0.0","description":"d","supportedMediaType":"gif"})",
       "error: invalid type: string \"1.0.0\", expected u64"},
      {r, R"({"name":"n","version":1.5,"description":"d","supportedMediaType":"gif"})",
       "error: invalid type: floating point `1.5`, expected u64"},
      {r, R"({"name":"n","version":-1,"description":"d","supportedMediaType":"gif"})",
       "error: invalid value: integer `-1`, expected u64"},
      {r,
       R"({"name":"n","version":18446744073709551616,"description":"d","supportedMediaType":"gif"})",
       "error: invalid type: floating point `18446744073709552000.0`, expected u64"},
      {r, R"({"name":"n","version":1,"description":"d","supportedMediaType":"audio"})",
       "error: unknown variant `audio`, expected one of `video`, `image`, `gif`, `pdf`"},
      {r, R"(["n",1,"d",null,"image"])",
       R"({"name":"n","version":1,"description":"d","url":null,"supportedMediaType":"image"})"},
  });
}

}  // namespace
}  // namespace tw::features::ext::jsbridge
