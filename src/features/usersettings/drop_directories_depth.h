// DropDirectoriesDepth: how deep a folder dropped among added files is searched for media, the
// user setting "drop_directories_depth". Stored as an object tagged by "type": {"type":
// "unlimited"} or {"type": "limited", "depth": n}; the tag may stand anywhere among the members,
// its words are compared exactly, and members other than "type" and "depth" are ignored.
//
//   auto d = tw::wire::read_json<DropDirectoriesDepth>(R"({"depth":2,"type":"limited"})");
//   tw::wire::write_json(DropDirectoriesDepth(DropDirectoriesLimited{1}));
//   // {"type":"limited","depth":1}
#pragma once

#include <cstdint>
#include <variant>

#include "utils/wire/wire.h"

namespace tw::features::usersettings {

struct DropDirectoriesUnlimited {
  friend bool operator==(const DropDirectoriesUnlimited&,
                         const DropDirectoriesUnlimited&) = default;
};
struct DropDirectoriesLimited {
  std::uint64_t depth = 0;
  friend bool operator==(const DropDirectoriesLimited&, const DropDirectoriesLimited&) = default;
};

struct DropDirectoriesDepth : std::variant<DropDirectoriesUnlimited, DropDirectoriesLimited> {
  using variant::variant;
};

constexpr auto wire_description(wire::For<DropDirectoriesDepth>) {
  using namespace tw::wire;
  return internally_tagged<DropDirectoriesDepth>(
      "DropDirectoriesDepth", "type", variant<DropDirectoriesUnlimited>("unlimited"),
      variant<DropDirectoriesLimited>("limited", field("depth", &DropDirectoriesLimited::depth)));
}

}  // namespace tw::features::usersettings
