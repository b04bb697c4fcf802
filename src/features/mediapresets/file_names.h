// File names as text and the skip-rule lists of the output-size retry policy.
//
// The file-name helpers take the last component of a path ("/" and "\" both separate) and its
// extension; the skip-rule helpers normalise and read the "media_types", "input_extensions" and
// "output_extensions" lists of one policy rule and match a value against them.
//
//   file_name_extension_text("/in/Clip.final.MOV");        // "MOV"
//   auto list = skip_rule_read_list(0, "r1", "media_types", &member,
//                                   skip_rule_normalize_media_type_entry);
//   matches_wildcard_list(std::get<SkipRuleList>(list), "video");
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw::features::mediapresets {

std::optional<std::string> file_name_text(std::string_view path);
std::optional<std::string> file_name_extension_text(std::string_view path);

std::optional<std::string> skip_rule_normalize_extension(std::string_view text);
std::optional<std::string> skip_rule_normalize_media_type_entry(std::string_view text);
std::optional<std::string> skip_rule_normalize_extension_entry(std::string_view text);

struct SkipRuleInvalid {
  std::uint64_t index = 0;
  std::optional<std::string> id;
  std::string message;
  bool operator==(const SkipRuleInvalid&) const = default;
};
// No restriction: the member is absent or an empty array.
struct SkipRuleUnrestricted {
  bool operator==(const SkipRuleUnrestricted&) const = default;
};
using SkipRuleList = std::vector<std::string>;
using SkipRuleListRead = std::variant<SkipRuleUnrestricted, SkipRuleList, SkipRuleInvalid>;

using SkipRuleNormalizer = std::optional<std::string> (*)(std::string_view);

// `value` is null when the rule has no such member.
SkipRuleListRead skip_rule_read_list(std::uint64_t index, std::optional<std::string> id,
                                     std::string_view member, const nlohmann::json* value,
                                     SkipRuleNormalizer normalize);

SkipRuleInvalid skip_rule_invalid(std::uint64_t index, std::optional<std::string> id,
                                  std::string message);

// No list matches everything; otherwise "*" or an entry equal to `text`.
bool matches_wildcard_list(const std::optional<SkipRuleList>& list, std::string_view text);

}  // namespace tw::features::mediapresets
