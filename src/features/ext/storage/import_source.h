// ImportSource: how an installed extension arrived, kept in its stored record and sent with each
// item of the extension list. Written "local_file" or "url"; an extension without one is written
// null (a std::optional<ImportSource> member).
//
//   tw::wire::write_json(std::optional<ImportSource>(ImportSource::local_file));  // "local_file"
#pragma once

#include <cstdint>

#include "utils/wire/wire.h"

namespace tw::features::ext::storage {

enum class ImportSource : std::uint8_t { local_file, url };

constexpr auto wire_description(wire::For<ImportSource>) {
  return wire::names<ImportSource>("ImportSource", "local_file", "url");
}

}  // namespace tw::features::ext::storage
