// Reading TOML-sourced values through the same record descriptions as JSON, for the built-in
// configuration. The texts are the JSON reader's ("missing field `x`", "invalid type: integer
// `5`, expected struct JsConfig", "invalid length 0, expected struct JsConfig with 1 element");
// only the TOML rules differ: every TOML integer is signed, tables have no repeated keys, and the
// array form of a record ignores values past its last member.
//
//   toml::table doc = toml::parse(text);
//   tw::Result<ConfigRaw> config = tw::wire::read_toml<ConfigRaw>(doc);
//
// Include this header only where TOML is read: it brings in toml++.
#pragma once

#include <toml++/toml.h>

#include "utils/wire/wire.h"

namespace tw::wire {

template <class T>
tw::Result<T> read_toml(const toml::node& node) {
  return read_node<T>(Node::of_toml(&node));
}

}  // namespace tw::wire
