// The wire kit: strict readers and compact writers for every record the program exchanges as
// JSON (IPC arguments and results, front-end events, the HTTP API, extension scripts, stored
// values, debug traces) and for the records of the built-in TOML configuration (toml.h).
//
// Describe a type once, next to its declaration, and read or write it from anywhere:
//
//   struct Step {
//     std::string id;
//     std::uint64_t index = 0;
//     std::optional<std::string> extension;
//   };
//   constexpr auto wire_description(tw::wire::For<Step>) {
//     using namespace tw::wire;
//     return record("Step", field("id", &Step::id),
//                   field("stageIndex", &Step::index),
//                   field("extensionName", &Step::extension));
//   }
//
//   auto bad = tw::wire::read_json<Step>(R"({"stageIndex":0})");
//   // bad.error().message() == "missing field `id`"; a missing optional member reads as none.
//   Step stage{"probe", 0, std::nullopt};
//   tw::wire::write_json(stage);  // {"id":"probe","stageIndex":0,"extensionName":null}
//
// A variant record is a std::variant of payload structs (declare them at namespace scope):
//
//   struct Code { std::int32_t code = 0; };
//   struct Failed { std::string error; };
//   struct Exit : std::variant<Code, Failed> { using variant::variant; };
//   constexpr auto wire_description(tw::wire::For<Exit>) {
//     using namespace tw::wire;
//     return internally_tagged<Exit>("Exit", "type",
//                                    variant<Code>("code", field("code", &Code::code)),
//                                    variant<Failed>("error", field("error", &Failed::error)));
//   }
//   tw::wire::write_json(Exit(Code{-1}));  // {"type":"code","code":-1}
//
// The other shapes (plain and tag-only enumerations, external tags, untagged): see describe.h. Free
// JSON values (presets, script values) are plain nlohmann::json members. A reader reports the first
// error with the texts that stored files and the front end rely on ("missing field `x`", "duplicate
// field `x`", "unknown variant `v`, expected one of ...", "invalid type: ..., expected ...",
// "invalid length ...", "recursion limit exceeded"); nothing throws out of the kit.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/error.h"
#include "utils/wire/codec.h"
#include "utils/wire/describe.h"
#include "utils/wire/json_reader.h"
#include "utils/wire/node.h"
#include "utils/wire/writer.h"

namespace tw::wire {

inline constexpr char kValueIsMissing[] = "value is missing";

namespace internal {

// The entry points below read in json_reader.cpp and reach the type's codec through
// `read_erased`, so that a unit reading a type adds only that function; each core hands back the
// error the entry point gives.
template <class T>
bool read_erased(Node n, Context& c, void* out) {
  return Codec<T>::read(n, c, *static_cast<T*>(out));
}
using ReadErased = bool (*)(Node n, Context& c, void* out);
tw::Result<> read_node_into(Node n, ReadErased read, void* out);
tw::Result<> read_json_into(std::string_view text, ReadErased read, void* out);
tw::Result<> read_json_located_into(std::string_view text, ReadErased read, void* out);
tw::Result<> read_member_into(const nlohmann::json& object, std::string_view key, ReadErased read,
                              void* out);

}  // namespace internal

// Reads any node with the kit's rules; the building block of the entry points below.
template <class T>
tw::Result<T> read_node(Node n) {
  T out{};
  auto read = internal::read_node_into(n, &internal::read_erased<T>, &out);
  if (!read) return std::unexpected(std::move(read).error());
  return out;
}

// From JSON text: exactly one value, nothing but white space after it.
template <class T>
tw::Result<T> read_json(std::string_view text) {
  T out{};
  auto read = internal::read_json_into(text, &internal::read_erased<T>, &out);
  if (!read) return std::unexpected(std::move(read).error());
  return out;
}

// From JSON text, for a reader that shows its failure to whoever wrote the text (a request
// body): the same rules as `read_json`, and a failure that names where it happened, of kind
// kJsonSyntaxError or kJsonDataError (json_reader.h). Every other reader keeps its plain texts.
template <class T>
tw::Result<T> read_json_located(std::string_view text) {
  T out{};
  auto read = internal::read_json_located_into(text, &internal::read_erased<T>, &out);
  if (!read) return std::unexpected(std::move(read).error());
  return out;
}

// From a value parsed already (IPC arguments, a stored value).
template <class T>
tw::Result<T> read_value(const nlohmann::json& value) {
  return read_node<T>(Node::of(value));
}

// One member of a parsed object; "value is missing" when the object has no such member.
template <class T>
tw::Result<T> read_member(const nlohmann::json& object, std::string_view key) {
  T out{};
  auto read = internal::read_member_into(object, key, &internal::read_erased<T>, &out);
  if (!read) return std::unexpected(std::move(read).error());
  return out;
}

// For hand-written writers of larger objects: one value, or one member (key and value).
template <class T>
void write(Writer& w, const T& value) {
  Codec<T>::write(w, value);
}
template <class T>
void write_member(Writer& w, std::string_view key, const T& value) {
  w.key(key);
  Codec<T>::write(w, value);
}

namespace internal {

// The entry points below build their writer in writer.cpp and reach the value's codec through
// `write_erased`, so that a unit writing a type adds only that function.
template <class T>
void write_erased(Writer& w, const void* value) {
  Codec<T>::write(w, *static_cast<const T*>(value));
}

}  // namespace internal

// Appends the compact JSON text of `value`.
template <class T>
void write_json(std::string& out, const T& value) {
  internal::write_json_text(out, &internal::write_erased<T>, &value);
}

template <class T>
std::string write_json(const T& value) {
  std::string out;
  internal::write_json_text(out, &internal::write_erased<T>, &value);
  return out;
}

// The written form as the program's JSON value (members in ascending byte order of their names),
// built without text.
template <class T>
nlohmann::json to_json_value(const T& value) {
  return internal::write_json_value(&internal::write_erased<T>, &value);
}

// The written form as a parsed value in member order, for callers that build a larger object.
template <class T>
nlohmann::ordered_json to_ordered_json(const T& value) {
  return nlohmann::ordered_json::parse(write_json(value), nullptr, false);
}

}  // namespace tw::wire
