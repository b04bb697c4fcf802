// A compiled Fluent bundle: the messages and terms of one locale, formatted with named arguments
// as the reference formatter does with its default options (placeables of a pattern of more than
// one element isolated in U+2068 … U+2069, its placeholders for what fails, at most
// `kMaxPlaceables` placeables expanded per call) and its built-in functions NUMBER() and
// DATETIME().
//
// Plural categories, numbers and dates follow the CLDR data of the bundle's locale through ICU; a
// locale ICU has no data for takes those of the default locale, then of "en". A bundle is never
// changed once compiled, so any number of threads format from it without a lock: the ICU objects
// that are not thread-safe (plural rules, date formats) are made per thread and locale.
//
//   fluent::Bundle bundle("pl", "en");
//   bundle.add_resource(std::move(parsed.resource));        // errors for redefined entries
//   std::vector<std::string> errors;
//   bundle.format("count", &args, errors);                   // "⁨12 345,5⁩ pliku"
#pragma once

#include <cstdint>
#include <memory>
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

class Bundle {
 public:
  // `locale` is the bundle's language identifier in canonical form; `default_locale` that of the
  // configured default locale, whose CLDR data serve when ICU has none for `locale`.
  Bundle(std::string locale, std::string_view default_locale);
  ~Bundle();
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  // Adds the entries without replacing any: each message or term already defined is left as it
  // is and named in the answer.
  std::vector<std::string> add_resource(Resource resource);

  // The value of message `key` (or its attribute `attribute`, when one is named) with `args`
  // (null for none), or none for no such message, attribute or value. Formatting errors go to
  // `errors`; the text keeps the placeholders.
  std::optional<std::string> format(std::string_view key, const FluentArgs* args,
                                    std::vector<std::string>& errors,
                                    std::string_view attribute = {}) const;

  const std::string& locale() const { return locale_; }
  // The locale whose CLDR data format numbers, dates and plural categories.
  const std::string& data_locale() const;
  const Entry* message(std::string_view id) const;
  const Entry* term(std::string_view id) const;

  struct Formatting;
  const Formatting& formatting() const { return *formatting_; }

 private:
  std::string locale_;
  const Formatting* formatting_;  // shared by the bundles of the locale, never freed
  std::vector<Resource> resources_;
  // Keys are views of the entries' ids in their resources' storage.
  std::unordered_map<std::string_view, const Entry*> messages_;
  std::unordered_map<std::string_view, const Entry*> terms_;
};

}  // namespace tw::features::l10n::fluent
