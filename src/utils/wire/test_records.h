// Small records that the kit's own tests describe, one of each shape the kit supports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "utils/wire/wire.h"

namespace tw::wire::testing {

// The names in the description below stand without enumerators beside them, so they pair up by
// position alone: insert or reorder both lists together, or `gif` would read as a different value.
enum class Media { video, image, gif, pdf };
constexpr auto wire_description(For<Media>) {
  return names<Media>("MediaType", "video", "image", "gif", "pdf");
}

enum class Port { random_on_app_start, manual };
constexpr auto wire_description(For<Port>) {
  return names<Port>("Port", "randomOnAppStart", "manual");
}

struct Stage {
  std::string id;
  // Known as `stageIndex` on the wire; the C++ name never appears there, so renaming the member is
  // free while changing the text breaks stored input.
  std::uint64_t index = 0;
  std::optional<std::string> extension;
};
// Members are written in the order listed here, and an empty `extension` is written as null.
constexpr auto wire_description(For<Stage>) {
  return record("Stage", field("id", &Stage::id), field("stageIndex", &Stage::index),
                field("extensionName", &Stage::extension));
}

struct Js {
  std::uint64_t memory = 0;
};
constexpr auto wire_description(For<Js>) {
  return record("JsConfig", field("memory", &Js::memory));
}

// Both float widths are present because the writer treats them differently: 32-bit values turn to
// an exponent past point 13, 64-bit ones past 16.
struct Numbers {
  std::uint64_t u = 0;
  std::int32_t i = 0;
  float f = 0;
  double d = 0;
};
constexpr auto wire_description(For<Numbers>) {
  return record("Numbers", field("u", &Numbers::u), field("i", &Numbers::i),
                field("f", &Numbers::f), field("d", &Numbers::d));
}

struct Code {
  std::int32_t code = 0;
};
struct Failure {
  std::string error;
};
struct Nothing {};
// A distinct type rather than an alias, so that For<Exit> selects its own description. The
// inherited constructors let a payload convert directly, and default construction, which the
// readers need for `T out{}`, gives the first alternative, Code.
struct Exit : std::variant<Code, Failure, Nothing> {
  using variant::variant;
};
// The tag text and a member name may coincide: Failure has the tag value `error` and also a member
// called `error`.
constexpr auto wire_description(For<Exit>) {
  return internally_tagged<Exit>("Exit", "type", variant<Code>("code", field("code", &Code::code)),
                                 variant<Failure>("error", field("error", &Failure::error)),
                                 variant<Nothing>("nothing"));
}

// A plain enumeration inside an internally tagged record, where a position may name a variant.
struct Typed {
  Media media = Media::video;
  std::optional<Stage> stage;
};
struct Tagged : std::variant<Typed> {
  using variant::variant;
};
constexpr auto wire_description(For<Tagged>) {
  return internally_tagged<Tagged>(
      "Tagged", "type",
      variant<Typed>("typed", field("media", &Typed::media), field("stage", &Typed::stage)));
}

struct Indeterminate {};
struct Determinate {
  float percentage = 0;
};
struct Moving {
  std::string id;
  Media media = Media::video;
};
struct Progress : std::variant<Indeterminate, Determinate, Moving> {
  using variant::variant;
};
// Determinate passes one member pointer without a field name, while Moving names each of its
// fields.
constexpr auto wire_description(For<Progress>) {
  return externally_tagged<Progress>(
      "Progress", variant<Indeterminate>("indeterminate"),
      newtype_variant<Determinate>("determinate", &Determinate::percentage),
      variant<Moving>("Moving", field("id", &Moving::id), field("media", &Moving::media)));
}

struct Hex {
  std::string text;
};
struct Rgb {
  std::tuple<std::uint8_t, std::uint8_t, std::uint8_t> rgb;
};
struct Channels {
  std::uint8_t red = 0, green = 0, blue = 0;
};
// No tag is described, so a reader has only the shape to go by: a string, a tuple of three bytes
// or named channels.
struct Color : std::variant<Hex, Rgb, Channels> {
  using variant::variant;
};
constexpr auto wire_description(For<Color>) {
  return untagged<Color>(
      "Color", newtype_variant<Hex>("hex", &Hex::text), newtype_variant<Rgb>("rgb", &Rgb::rgb),
      variant<Channels>("channels", field("red", &Channels::red), field("green", &Channels::green),
                        field("blue", &Channels::blue)));
}

// Tagged by "_type", as the analytics event is.
struct AppLaunch {
  std::uint64_t count = 0;
};
// A single alternative still goes through the tagged form, so `_type` stays part of the record.
struct Event : std::variant<AppLaunch> {
  using variant::variant;
};
constexpr auto wire_description(For<Event>) {
  return internally_tagged<Event>(
      "Event", "_type", variant<AppLaunch>("AppLaunch", field("count", &AppLaunch::count)));
}

}  // namespace tw::wire::testing
