// The stack-trace records of error reports: a `Stacktrace` of `Frame`s, outermost first, and the
// `FrameAddress` of an instruction, with their wire forms.
//
// A frame writes only the members it has: an absent text, number, flag or address, an empty list
// and an empty `vars` object are left out, and every member may be missing on reading (also at
// the end of the array form). An address is written as "0x" and lowercase hexadecimal digits and
// read from an integer (a negative one as its 64-bit two's complement) or from a text, decimal or
// "0x"/"0X" hexadecimal.
//
//   Frame f;
//   f.function = "app::run";
//   f.instruction_addr = FrameAddress{4096};
//   tw::wire::write_json(f);   // {"function":"app::run","instruction_addr":"0x1000"}
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::stacktrace_parser {

struct FrameAddress {
  std::uint64_t value = 0;
  bool operator==(const FrameAddress&) const = default;
};

// "0x1000" for 4096, "0x0" for 0.
std::string frame_address_text(FrameAddress address);
// A text beginning "0x" or "0X" is read as hexadecimal from its third character on, any other as
// decimal; one leading "+" is accepted. Fails "cannot parse integer from empty string", "invalid
// digit found in string" or "number too large to fit in target type".
tw::Result<FrameAddress> parse_frame_address(std::string_view text);

struct Frame {
  std::optional<std::string> function;
  std::optional<std::string> symbol;
  std::optional<std::string> module;
  std::optional<std::string> package;
  std::optional<std::string> filename;
  std::optional<std::string> abs_path;
  std::optional<std::uint64_t> lineno;
  std::optional<std::uint64_t> colno;
  std::vector<std::string> pre_context;
  std::optional<std::string> context_line;
  std::vector<std::string> post_context;
  std::optional<bool> in_app;
  std::map<std::string, nlohmann::json> vars;
  std::optional<FrameAddress> image_addr;
  std::optional<FrameAddress> instruction_addr;
  std::optional<FrameAddress> symbol_addr;
  std::optional<std::string> addr_mode;

  bool operator==(const Frame&) const = default;
};

struct Stacktrace {
  std::vector<Frame> frames;  // outermost first
  bool operator==(const Stacktrace&) const = default;
};

constexpr auto wire_description(tw::wire::For<Frame>) {
  using namespace tw::wire;
  return record(
      "Frame", field_omit_empty("function", &Frame::function),
      field_omit_empty("symbol", &Frame::symbol), field_omit_empty("module", &Frame::module),
      field_omit_empty("package", &Frame::package), field_omit_empty("filename", &Frame::filename),
      field_omit_empty("abs_path", &Frame::abs_path), field_omit_empty("lineno", &Frame::lineno),
      field_omit_empty("colno", &Frame::colno),
      field_omit_empty("pre_context", &Frame::pre_context),
      field_omit_empty("context_line", &Frame::context_line),
      field_omit_empty("post_context", &Frame::post_context),
      field_omit_empty("in_app", &Frame::in_app), field_omit_empty("vars", &Frame::vars),
      field_omit_empty("image_addr", &Frame::image_addr),
      field_omit_empty("instruction_addr", &Frame::instruction_addr),
      field_omit_empty("symbol_addr", &Frame::symbol_addr),
      field_omit_empty("addr_mode", &Frame::addr_mode));
}

constexpr auto wire_description(tw::wire::For<Stacktrace>) {
  using namespace tw::wire;
  return record("Stacktrace", field_or_default("frames", &Stacktrace::frames));
}

}  // namespace tw::stacktrace_parser

template <>
struct tw::wire::Codec<tw::stacktrace_parser::FrameAddress> {
  static bool read(Node n, Context& c, tw::stacktrace_parser::FrameAddress& out);
  static void write(Writer& w, const tw::stacktrace_parser::FrameAddress& address) {
    w.string(tw::stacktrace_parser::frame_address_text(address));
  }
};
