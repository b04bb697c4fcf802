#include "platform/updater/minisign.h"

#include <fmt/format.h>

#include <algorithm>

#include "utils/base64.h"

namespace tw::platform::updater {

std::string MinisignPublicKey::key_id_text() const {
  std::string out;
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it)
    out += fmt::format("{:02X}", *it);
  return out;
}

Result<MinisignPublicKey> minisign_read_public_key(std::string_view text) {
  constexpr std::string_view kComment = "untrusted comment:";
  const auto end_of_comment = text.find('\n');
  if (end_of_comment == std::string_view::npos) return fail("no key line after the comment");
  std::string_view comment = text.substr(0, end_of_comment);
  if (!comment.starts_with(kComment))
    return fail("the first line does not begin with \"untrusted comment:\"");
  std::string_view line = text.substr(end_of_comment + 1);
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.find('\n') != std::string_view::npos) return fail("more than two lines");
  auto bytes = strict_base64_decode(line);
  if (!bytes) return fail(std::move(bytes).error().context("the key line is not base64"));
  MinisignPublicKey key;
  if (bytes->size() != 2 + key.key_id.size() + key.key.size())
    return fail(fmt::format("the key is {} bytes long, not 42", bytes->size()));
  if (bytes->compare(0, 2, "Ed") != 0)
    return fail(fmt::format("the algorithm is \"{}\", not \"Ed\"", bytes->substr(0, 2)));
  std::copy_n(bytes->data() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(bytes->data() + 2 + key.key_id.size(), key.key.size(), key.key.begin());
  return key;
}

}  // namespace tw::platform::updater
