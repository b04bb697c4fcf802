// A compiled Fluent bundle: the messages and terms of one locale, formatted with named arguments
// as the reference formatter does with its default options (placeables of a pattern of more than
// one element isolated in U+2068 … U+2069, its placeholders for what fails, at most
// `kMaxPlaceables` placeables expanded per call). A bundle is never changed once compiled, so any
// number of threads format from it without a lock.
//
// Numbers are written as the default number format of the bundle's language writes them, for the
// languages of `kNumberStyles` (others take the default language's row): grouping and decimal
// signs, the fraction digits a literal was written with and at most three, halves away from zero.
// A number selector matches equal numeric keys first, then its plural category ("one" for 1
// without fraction digits, else "other") in those languages; elsewhere only equal keys.
//
//   fluent::Bundle bundle("de", "en");
//   bundle.add_resource(std::move(parsed.resource));        // errors for redefined entries
//   std::vector<std::string> errors;
//   bundle.format("count", &args, errors);                   // "⁨1.234,5⁩ Dateien"
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "features/l10n/fluent/resource.h"

namespace tw::features::l10n::fluent {

using FluentValue = std::variant<double, std::string>;
struct FluentArg {
  std::string name;
  FluentValue value;
};
// Named values in the order given; a name given twice takes the later value.
using FluentArgs = std::vector<FluentArg>;

inline constexpr int kMaxPlaceables = 100;

struct NumberStyle {
  std::string_view language;
  std::string_view group;
  std::string_view decimal;
};
inline constexpr NumberStyle kNumberStyles[] = {{"en", ",", "."}, {"de", ".", ","}};

// The number as the default number format writes it with `min_fraction` fraction digits at least.
std::string format_number(double value, int min_fraction, const NumberStyle& style);

class Bundle {
 public:
  // `language` is the language subtag of the bundle's identifier; `default_language` that of the
  // configured default locale, whose number style serves languages without one of their own.
  Bundle(std::string language, std::string_view default_language);
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  // Adds the entries without replacing any: each message or term already defined is left as it
  // is and named in the answer.
  std::vector<std::string> add_resource(Resource resource);

  // The value of message `key` with `args` (null for none), or none for no such message or one
  // without a value. Formatting errors go to `errors`; the text keeps the placeholders.
  std::optional<std::string> format(std::string_view key, const FluentArgs* args,
                                    std::vector<std::string>& errors) const;

  const std::string& language() const { return language_; }
  const NumberStyle& number_style() const { return *style_; }
  bool has_plural_rules() const { return plural_rules_; }
  const Entry* message(std::string_view id) const;
  const Entry* term(std::string_view id) const;

 private:
  std::string language_;
  const NumberStyle* style_;
  bool plural_rules_;
  std::vector<Resource> resources_;
  // Keys are views of the entries' ids in their resources' storage.
  std::unordered_map<std::string_view, const Entry*> messages_;
  std::unordered_map<std::string_view, const Entry*> terms_;
};

}  // namespace tw::features::l10n::fluent
