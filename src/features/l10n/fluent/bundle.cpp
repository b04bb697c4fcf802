#include "features/l10n/fluent/bundle.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace tw::features::l10n::fluent {

namespace {

constexpr char kFirstStrongIsolate[] = "\u2068";
constexpr char kPopDirectionalIsolate[] = "\u2069";

const NumberStyle* style_for(std::string_view language) {
  for (const auto& style : kNumberStyles)
    if (style.language == language) return &style;
  return nullptr;
}

// A number as its integer digits and its fraction digits after the default format's rounding.
struct Digits {
  std::string integer;
  std::string fraction;
};

Digits rounded_digits(double value, int min_fraction) {
  const int max_fraction = std::max(min_fraction, 3);
  // The shortest decimal that reads back as the same double, as the formatter rounds it.
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                     std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
  const std::size_t e_at = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_at))
    if (c != '.') digits += c;
  int exponent = 0;
  const std::string_view exp_text = text.substr(e_at + 1);
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0),
                  exp_text.data() + exp_text.size(), exponent);
  const int point = exponent + 1;  // digits before the decimal point
  Digits d;
  if (point <= 0) {
    d.integer = "0";
    d.fraction = std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    d.integer = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    d.integer = digits.substr(0, static_cast<std::size_t>(point));
    d.fraction = digits.substr(static_cast<std::size_t>(point));
  }
  if (d.fraction.size() > static_cast<std::size_t>(max_fraction)) {
    const bool up = d.fraction[static_cast<std::size_t>(max_fraction)] >= '5';
    d.fraction.resize(static_cast<std::size_t>(max_fraction));
    if (up) {
      std::string all = d.integer + d.fraction;
      std::size_t i = all.size();
      while (i > 0) {
        --i;
        if (all[i] == '9') {
          all[i] = '0';
          if (i == 0) all.insert(all.begin(), '1');
        } else {
          ++all[i];
          break;
        }
      }
      const std::size_t int_len = all.size() - d.fraction.size();
      d.integer = all.substr(0, int_len);
      d.fraction = all.substr(int_len);
    }
  }
  while (d.fraction.size() > static_cast<std::size_t>(min_fraction) && d.fraction.back() == '0')
    d.fraction.pop_back();
  if (d.fraction.size() < static_cast<std::size_t>(min_fraction))
    d.fraction.append(static_cast<std::size_t>(min_fraction) - d.fraction.size(), '0');
  const std::size_t nonzero = d.integer.find_first_not_of('0');
  d.integer = nonzero == std::string::npos ? "0" : d.integer.substr(nonzero);
  return d;
}

// The value a placeable or selector resolves to.
struct Value {
  enum class Kind { none, text, number };
  Kind kind = Kind::none;
  std::string text;  // the text, or the name the placeholder shows
  double number = 0;
  int min_fraction = 0;

  static Value none(std::string name = "???") { return {Kind::none, std::move(name)}; }
  static Value of_text(std::string text) { return {Kind::text, std::move(text)}; }
  static Value of_number(double n, int min_fraction) { return {Kind::number, {}, n, min_fraction}; }
};

class Scope {
 public:
  Scope(const Bundle& bundle, const FluentArgs* args, std::vector<std::string>& errors)
      : bundle_(bundle), args_(args), errors_(errors) {}

  bool overflowed() const { return overflowed_; }

  Value pattern(const Pattern& ptn) {
    if (std::find(dirty_.begin(), dirty_.end(), &ptn) != dirty_.end()) {
      errors_.push_back("Cyclic reference");
      return Value::none();
    }
    dirty_.push_back(&ptn);
    std::string result;
    const bool isolate = ptn.size() > 1;
    for (const auto& element : ptn) {
      if (!element.expr) {
        result += element.text;
        continue;
      }
      if (++placeables_ > kMaxPlaceables) {
        errors_.push_back("Too many placeables expanded: " + std::to_string(placeables_) +
                          ", max allowed is " + std::to_string(kMaxPlaceables));
        overflowed_ = true;
        return Value::none();
      }
      if (isolate) result += kFirstStrongIsolate;
      const Value value = expression(*element.expr);
      if (overflowed_) return Value::none();
      result += to_text(value);
      if (isolate) result += kPopDirectionalIsolate;
    }
    dirty_.pop_back();
    return Value::of_text(std::move(result));
  }

  std::string to_text(const Value& value) const {
    switch (value.kind) {
      case Value::Kind::none:
        return "{" + value.text + "}";
      case Value::Kind::text:
        return value.text;
      case Value::Kind::number:
        return format_number(value.number, value.min_fraction, bundle_.number_style());
    }
    return {};
  }

 private:
  Value expression(const Expression& expr) {
    using Kind = Expression::Kind;
    switch (expr.kind) {
      case Kind::string:
        return Value::of_text(std::string(expr.name));
      case Kind::number:
        return Value::of_number(expr.number, expr.precision);
      case Kind::variable:
        return variable(expr);
      case Kind::message:
        return message(expr);
      case Kind::term:
        return term(expr);
      case Kind::select:
        return select(expr);
    }
    return Value::none();
  }

  Value variable(const Expression& expr) {
    // Inside a term only the term's own arguments are seen, and a missing one is no error.
    if (in_term_) return Value::none("$" + std::string(expr.name));
    const FluentArg* found = nullptr;
    if (args_)
      for (const auto& arg : *args_)
        if (arg.name == expr.name) found = &arg;
    if (!found) {
      errors_.push_back("Unknown variable: $" + std::string(expr.name));
      return Value::none("$" + std::string(expr.name));
    }
    if (const double* n = std::get_if<double>(&found->value)) return Value::of_number(*n, 0);
    return Value::of_text(std::get<std::string>(found->value));
  }

  Value message(const Expression& expr) {
    const Entry* entry = bundle_.message(expr.name);
    if (!entry) {
      errors_.push_back("Unknown message: " + std::string(expr.name));
      return Value::none(std::string(expr.name));
    }
    if (!expr.attr.empty()) {
      const Pattern* attribute = nullptr;
      for (const auto& [name, value] : entry->attributes)
        if (name == expr.attr) attribute = &value;
      if (attribute) return pattern(*attribute);
      errors_.push_back("Unknown attribute: " + std::string(expr.attr));
      return Value::none(std::string(expr.name) + "." + std::string(expr.attr));
    }
    if (entry->value) return pattern(*entry->value);
    errors_.push_back("No value: " + std::string(expr.name));
    return Value::none(std::string(expr.name));
  }

  Value term(const Expression& expr) {
    const Entry* entry = bundle_.term(expr.name);
    if (!entry) {
      errors_.push_back("Unknown term: " + std::string(expr.name));
      return Value::none(std::string(expr.name));
    }
    // As in the reference formatter, the end of any term reference leaves the term's scope, also
    // when it was nested in another term.
    in_term_ = true;
    Value resolved = pattern(*entry->value);
    in_term_ = false;
    return resolved;
  }

  bool matches(const Value& selector, const Value& key) const {
    if (selector.kind == Value::Kind::text && key.kind == Value::Kind::text)
      return selector.text == key.text;
    if (selector.kind != Value::Kind::number) return false;
    if (key.kind == Value::Kind::number) return selector.number == key.number;
    if (!bundle_.has_plural_rules()) return false;
    const Digits d = rounded_digits(selector.number, selector.min_fraction);
    const char* category = d.integer == "1" && d.fraction.empty() ? "one" : "other";
    return key.text == category;
  }

  Value select(const Expression& expr) {
    const Value selector = expression(*expr.selector);
    if (overflowed_) return Value::none();
    if (selector.kind != Value::Kind::none) {
      for (const auto& variant : expr.variants) {
        const Value key = expression(*variant.key);
        if (matches(selector, key)) return pattern(variant.value);
      }
    }
    return pattern(expr.variants[expr.star].value);
  }

  const Bundle& bundle_;
  const FluentArgs* args_;
  std::vector<std::string>& errors_;
  std::vector<const Pattern*> dirty_;
  int placeables_ = 0;
  bool in_term_ = false;
  bool overflowed_ = false;
};

}  // namespace

std::string format_number(double value, int min_fraction, const NumberStyle& style) {
  if (std::isnan(value)) return "NaN";
  const std::string sign = std::signbit(value) ? "-" : "";
  if (std::isinf(value)) return sign + "∞";
  const Digits d = rounded_digits(value, min_fraction);
  std::string out = sign;
  for (std::size_t i = 0; i < d.integer.size(); ++i) {
    if (i > 0 && (d.integer.size() - i) % 3 == 0) out += style.group;
    out += d.integer[i];
  }
  if (!d.fraction.empty()) {
    out += style.decimal;
    out += d.fraction;
  }
  return out;
}

Bundle::Bundle(std::string language, std::string_view default_language)
    : language_(std::move(language)) {
  style_ = style_for(language_);
  plural_rules_ = style_ != nullptr;
  if (!style_) style_ = style_for(default_language);
  if (!style_) style_ = &kNumberStyles[0];
}

std::vector<std::string> Bundle::add_resource(Resource resource) {
  std::vector<std::string> errors;
  resources_.push_back(std::move(resource));
  messages_.reserve(messages_.size() + resources_.back().body.size());
  for (const Entry& entry : resources_.back().body) {
    const bool is_term = entry.id.starts_with('-');
    auto& table = is_term ? terms_ : messages_;
    if (!table.emplace(entry.id, &entry).second) {
      errors.push_back("line " + std::to_string(entry.line) + ": the " +
                       (is_term ? "term " : "message ") + std::string(entry.id) +
                       " is already defined");
    }
  }
  return errors;
}

const Entry* Bundle::message(std::string_view id) const {
  auto it = messages_.find(id);
  return it == messages_.end() ? nullptr : it->second;
}

const Entry* Bundle::term(std::string_view id) const {
  auto it = terms_.find(id);
  return it == terms_.end() ? nullptr : it->second;
}

std::optional<std::string> Bundle::format(std::string_view key, const FluentArgs* args,
                                          std::vector<std::string>& errors) const {
  const Entry* entry = message(key);
  if (!entry || !entry->value) return std::nullopt;
  Scope scope(*this, args, errors);
  const Value value = scope.pattern(*entry->value);
  if (scope.overflowed()) return "{???}";
  return scope.to_text(value);
}

}  // namespace tw::features::l10n::fluent
