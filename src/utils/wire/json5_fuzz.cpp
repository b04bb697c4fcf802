/*
 * Runs one input through the JSON5 parser and aborts if a refusal has no message, if the value and
 * number lists differ in length, or if an accepted document, written as JSON, does not read back
 * through both readers to the same text.
 */
#include "utils/wire/json5_fuzz.h"

#include <cstdlib>
#include <string_view>

#include "utils/wire/json5_reader.h"

namespace tw::wire {

void json5_fuzz_one(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = parse_json5(text);
  if (!doc) {
    if (doc.error().message().empty()) std::abort();
    return;
  }
  if (doc->numbers.size() != doc->doc.values.size()) std::abort();
  auto value = read_node<nlohmann::json>(Node::of(doc->doc));
  if (!value) std::abort();  // every document is a free value
  const std::string written = write_json(*value);
  auto again5 = read_json5<nlohmann::json>(written);
  auto again = read_json<nlohmann::json>(written);
  if (!again5 || !again) std::abort();
  if (write_json(*again5) != written || write_json(*again) != written) std::abort();
}

}  // namespace tw::wire
