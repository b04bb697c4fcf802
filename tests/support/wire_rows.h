// Test support for record tests: what a read gives, as one text per input, so that a table of
// (input, expected) rows covers a record's round trips and refusals together.
//
//   EXPECT_EQ(tw::testing::from_text<Publisher>(R"({"id":"p"})"), "error: missing field `name`");
//   EXPECT_EQ(tw::testing::from_value<Publisher>(R"(["a","b","c","d"])"),
//             R"({"id":"a","name":"b","url":"c","publicKey":"d"})");
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/wire/wire.h"

namespace tw::testing {

// The written form of the record read from JSON text, or "error: " and the reader's text.
template <class T>
std::string from_text(std::string_view text) {
  auto r = tw::wire::read_json<T>(text);
  return r ? tw::wire::write_json(*r) : "error: " + r.error().message();
}

// The same through an already parsed value (IPC arguments, stored values).
template <class T>
std::string from_value(std::string_view text) {
  auto r = tw::wire::read_value<T>(nlohmann::json::parse(text));
  return r ? tw::wire::write_json(*r) : "error: " + r.error().message();
}

struct WireRow {
  std::string (*read)(std::string_view);
  std::string_view input;
  // The written form of what was read, or "error: " and the reader's text.
  std::string_view expected;
};

inline void expect_rows(std::initializer_list<WireRow> rows) {
  for (const WireRow& row : rows) {
    EXPECT_EQ(row.read(row.input), row.expected) << "input: " << row.input;
  }
}

}  // namespace tw::testing
