/*
 * Formats Fluent messages into localized text with ICU, matching a script engine's number text,
 * placeholders and error strings. Bundle::add_resource() indexes parsed entries as messages or
 * terms; Bundle::format() looks a message up and walks its pattern with a Scope that lives for
 * that one call. Scope resolves placeables to Value objects that carry their options along, and
 * to_text() turns numbers and dates into characters late, once those options are settled.
 * Recoverable problems are appended to the caller's error list and leave a placeholder or plain
 * text, while Fatal unwinds to format(). Immutable ICU data is shared per locale by
 * formatting_for(); mutable ICU objects stay in per-thread caches found by its serial.
 */
#include "features/l10n/fluent/bundle.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>
#include <unicode/smpdtfmt.h>
#include <unicode/ures.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <map>
#include <mutex>
#include <utility>

namespace tw::features::l10n::fluent {

namespace {

// These two marks enclose a placeable so that a right-to-left name, for example, cannot reorder
// the text around it. They must be written in pairs, which Scope::pattern() does.
constexpr char kFirstStrongIsolate[] = "\u2068";
constexpr char kPopDirectionalIsolate[] = "\u2069";

// An option of NUMBER() or DATETIME(): the literal it was given, a number or a text.
struct Option {
  // Name and text are views, not copies, so the strings they point into must outlive every Value
  // that carries the option.
  std::string_view name;
  bool is_number = false;
  double number = 0;
  std::string_view text;
};
using Options = std::vector<Option>;

// Later options replace earlier ones of the same name, as when option objects are spread.
void set_option(Options& options, const Option& option) {
  // Overwriting in place keeps each name at most once in the list, which lets find_option() stop
  // at its first hit.
  for (auto& o : options)
    if (o.name == option.name) {
      o = option;
      return;
    }
  options.push_back(option);
}

const Option* find_option(const Options& options, std::string_view name) {
  for (const auto& o : options)
    if (o.name == name) return &o;
  return nullptr;
}

// A text read as a number the way a script engine's ToNumber reads it: surrounding white space
// ignored, an empty text is 0, hexadecimal, octal and binary prefixes, "Infinity"; else NaN.
double text_to_number(std::string_view text) {
  // The range from tab to carriage return covers the ASCII control characters that count as white
  // space. Comparing directly keeps the process's C locale out of it.
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && space(text.back()))
    text.remove_suffix(1);
  // Tested after trimming, so a text of spaces alone is 0 too, not NaN.
  if (text.empty()) return 0;
  const double nan = std::nan("");
  // The capital letter lies 32 below the small one in ASCII. Something must follow the prefix: a
  // bare "0x" takes the decimal path below, where the letter makes it NaN.
  const auto prefixed = [&](char letter) {
    return text.size() > 2 && text[0] == '0' && (text[1] == letter || text[1] == letter - 32);
  };
  const int base = prefixed('x') ? 16 : prefixed('o') ? 8 : prefixed('b') ? 2 : 10;
  if (base != 10) {
    double value = 0;
    // The sum is kept in a double, so a long text loses precision instead of overflowing an
    // integer. "0x1F" gives 1, then 1 * 16 + 15 = 31.
    for (char c : text.substr(2)) {
      const char lower = static_cast<char>(c | 0x20);
      const int d = c >= '0' && c <= '9'           ? c - '0'
                    : lower >= 'a' && lower <= 'f' ? lower - 'a' + 10
                                                   : 99;
      // A character that is no digit was given 99, above every base, so this one test rejects it
      // as well as a real digit too large for the base, such as 9 in octal.
      if (d >= base) return nan;
      value = value * base + d;
    }
    return value;
  }
  // The sign is removed by hand because from_chars takes a minus but no plus. It is looked at only
  // after the prefixes, so "-0x10" is not read as hexadecimal and ends as NaN.
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text == "Infinity") return negative ? -INFINITY : INFINITY;
  // Digits, a point and an exponent only: from_chars would also read "inf" and "nan".
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string_view::npos)
    return nan;
  double value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "1.2.3" passes the character check above, but parsing stops
  // after "1.2", and the leftover makes it NaN.
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return nan;
  return negative ? -value : value;
}

double option_number(const Option& o) {
  return o.is_number ? o.number : text_to_number(o.text);
}

// A number written as a script engine's Number#toString writes it: the shortest digits that read
// back as the same double, in plain notation from 1e-7 to 1e21 and in exponent notation outside.
std::string script_number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0) return "0";
  char buffer[64];
  // Without a precision argument to_chars writes the shortest digits that read back as the same
  // double. The sign is left out here and put back when the result is assembled.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                     std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
  const std::size_t e_at = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_at))
    if (c != '.') digits += c;
  int exponent = 0;
  const std::string_view exp_text = text.substr(e_at + 1);
  // from_chars does not accept a leading plus, which to_chars writes for exponents of zero and up,
  // so it is stepped over.
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0),
                  exp_text.data() + exp_text.size(), exponent);
  // k counts the digits and n is where the decimal point falls among them. 1234.5 is written as
  // "1.2345e+03", so the digits are "12345", k is 5 and n is 4, and the second branch gives
  // "1234.5".
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;
  std::string out = value < 0 ? "-" : "";
  // Whole numbers are padded with zeros up to the point. 1e20 has n = 21 and is written out in
  // full; 1e21 has n = 22 and falls to the exponent branch as "1e+21".
  if (k <= n && n <= 21) {
    out += digits + std::string(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<std::size_t>(n)) + "." +
           digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    // 0.000001 has n = -5 and gets five zeros after the point. 1e-7 has n = -6, just outside the
    // condition, and becomes "1e-7".
    out += "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    out += (n - 1 >= 0 ? "e+" : "e-") + std::to_string(std::abs(n - 1));
  }
  return out;
}

// A time value in milliseconds as an ISO 8601 instant in UTC, as Date#toISOString writes it.
std::string iso_instant(double ms) {
  // Rounding down, not toward zero, keeps the milliseconds from going negative before 1970: -1 ms
  // gives second -1 and 999 ms, that is 1969-12-31T23:59:59.999Z.
  const double floored = std::floor(ms / 1000.0);
  const std::time_t seconds = static_cast<std::time_t>(floored);
  const int millis = static_cast<int>(ms - floored * 1000.0);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return buffer;
}

// The digit settings of a number format or plural rules, resolved from the options as the
// reference's platform resolves them, packed into a key for the formatter caches.
struct DigitSettings {
  int min_integer = 1;
  bool significant = false;
  int min_significant = 1;
  int max_significant = 21;
  int min_fraction = 0;
  int max_fraction = 3;
  UNumberGroupingStrategy grouping = UNUM_GROUPING_AUTO;

  // Each digit count is at most 21 and so fits its five bits; the fields cannot overlap and
  // different settings give different keys. A wider range or a new field needs its own bits here,
  // or the caches would hand out a formatter made for other settings.
  std::uint32_t key() const {
    return static_cast<std::uint32_t>(min_integer) | static_cast<std::uint32_t>(significant) << 5 |
           static_cast<std::uint32_t>(min_significant) << 6 |
           static_cast<std::uint32_t>(max_significant) << 11 |
           static_cast<std::uint32_t>(min_fraction) << 16 |
           static_cast<std::uint32_t>(max_fraction) << 21 |
           static_cast<std::uint32_t>(grouping) << 26;
  }
};

// Thrown while options are resolved. The catching method adds the "RangeError: " prefix and
// decides whether to fall back to plain text or to end the call.
struct RangeError {
  std::string what;
};

// An integer option within [low, high], its fraction dropped; absent gives `fallback`.
std::optional<int> digit_option(const Option* o, int low, int high, std::optional<int> fallback) {
  if (!o) return fallback;
  const double v = option_number(*o);
  // The limits are tested before the fraction is dropped, so with a range of 1 to 21 a value of
  // 0.5 or 21.5 is refused while 2.9 becomes 2. NaN needs its own test because it compares false
  // with both limits.
  if (std::isnan(v) || v < low || v > high)
    throw RangeError{std::string(o->name) + " value is out of range."};
  return static_cast<int>(std::floor(v));
}

DigitSettings resolve_digits(const Options& options, bool number_format) {
  DigitSettings d;
  d.min_integer = *digit_option(find_option(options, "minimumIntegerDigits"), 1, 21, 1);
  const Option* min_fraction = find_option(options, "minimumFractionDigits");
  const Option* max_fraction = find_option(options, "maximumFractionDigits");
  const Option* min_significant = find_option(options, "minimumSignificantDigits");
  const Option* max_significant = find_option(options, "maximumSignificantDigits");
  // Significant digits take precedence: when either of these options is given, the fraction
  // options are not used or even range-checked.
  if (min_significant || max_significant) {
    d.significant = true;
    d.min_significant = *digit_option(min_significant, 1, 21, 1);
    // The lower limit is the resolved minimum, so a maximum below it is reported as out of range.
    d.max_significant = *digit_option(max_significant, d.min_significant, 21, 21);
  } else if (min_fraction || max_fraction) {
    const auto low = digit_option(min_fraction, 0, 20, std::nullopt);
    const auto high = digit_option(max_fraction, 0, 20, std::nullopt);
    if (!low) {
      // Only one of the two can be absent in this branch, so `high` has a value here. The default
      // minimum of 0 never exceeds it.
      d.min_fraction = std::min(0, *high);
      d.max_fraction = *high;
    } else if (!high) {
      d.min_fraction = *low;
      // The default maximum of 3 is raised when the minimum asks for more: a minimum of 2 gives 2
      // to 3 digits, a minimum of 5 gives exactly 5.
      d.max_fraction = std::max(3, *low);
    } else if (*low > *high) {
      throw RangeError{"maximumFractionDigits value is out of range."};
    } else {
      d.min_fraction = *low;
      d.max_fraction = *high;
    }
  }
  // Plural rules stop here, so a bad display or grouping option does not make a plural selection
  // fail.
  if (!number_format) return d;
  // These two options are only validated. They are not stored in the settings and do not change
  // the text, but a bad value still raises the error.
  for (const char* name : {"currencyDisplay", "unitDisplay"}) {
    const Option* o = find_option(options, name);
    if (!o) continue;
    const std::string text = o->is_number ? script_number_text(o->number) : std::string(o->text);
    const bool currency = name[0] == 'c';
    const bool known =
        currency ? (text == "code" || text == "symbol" || text == "narrowSymbol" || text == "name")
                 : (text == "short" || text == "narrow" || text == "long");
    if (!known)
      throw RangeError{"Value " + text + " out of range for Intl.NumberFormat options property " +
                       name};
  }
  if (const Option* g = find_option(options, "useGrouping")) {
    // Falsy values turn grouping off; "true" and "false" texts keep the default.
    const bool falsy = g->is_number ? (g->number == 0 || std::isnan(g->number)) : g->text.empty();
    if (falsy) {
      d.grouping = UNUM_GROUPING_OFF;
    } else {
      // Numbers other than 0 and NaN are compared by their text, so a useGrouping of 1 becomes
      // "1", matches no known word and is refused.
      const std::string text = g->is_number ? script_number_text(g->number) : std::string(g->text);
      if (text == "always")
        d.grouping = UNUM_GROUPING_ON_ALIGNED;
      else if (text == "min2")
        d.grouping = UNUM_GROUPING_MIN2;
      else if (text != "auto" && text != "true" && text != "false")
        throw RangeError{"Value " + text +
                         " out of range for Intl.NumberFormat options property useGrouping"};
    }
  }
  return d;
}

icu::number::LocalizedNumberFormatter make_number_formatter(const icu::Locale& locale,
                                                            const DigitSettings& d) {
  namespace number = icu::number;
  // Half-up rounding is set explicitly because ICU rounds half to even by default: with no
  // fraction digits 2.5 is to become 3, not 2. The integer width pads with zeros, so 5 with a
  // minimum of 2 is written "05".
  auto f = number::NumberFormatter::withLocale(locale)
               .roundingMode(UNUM_ROUND_HALFUP)
               .integerWidth(number::IntegerWidth::zeroFillTo(d.min_integer))
               .grouping(d.grouping);
  if (d.significant)
    return f.precision(
        number::Precision::minMaxSignificantDigits(d.min_significant, d.max_significant));
  return f.precision(number::Precision::minMaxFraction(d.min_fraction, d.max_fraction));
}

// A date format's settings, resolved from the options; the text is the ICU skeleton, or the two
// styles, and names the format in the caches.
struct DateSettings {
  std::string key;
  bool styled = false;
  icu::DateFormat::EStyle date_style = icu::DateFormat::kNone;
  icu::DateFormat::EStyle time_style = icu::DateFormat::kNone;
  int hour12 = -1;  // -1 the locale's hour cycle, else 0 or 1
  std::string skeleton;
};

DateSettings resolve_date(const Options& options) {
  DateSettings s;
  const auto text_of = [](const Option& o) {
    return o.is_number ? script_number_text(o.number) : std::string(o.text);
  };
  // Maps an option's value to its pattern letters. An absent option gives an empty string, which
  // adds nothing to the skeleton, and an unlisted value throws. No listed pattern is empty, so
  // callers can take empty to mean absent.
  const auto pick =
      [&](const char* name,
          std::initializer_list<std::pair<const char*, const char*>> choices) -> std::string {
    const Option* o = find_option(options, name);
    if (!o) return {};
    const std::string value = text_of(*o);
    for (const auto& [choice, pattern] : choices)
      if (value == choice) return pattern;
    throw RangeError{"Value " + value + " out of range for Intl.DateTimeFormat options property " +
                     name};
  };
  // This follows script truthiness: 0, NaN and the empty text give 0, and any other value gives 1,
  // even the text "false".
  if (const Option* h = find_option(options, "hour12"))
    s.hour12 =
        (h->is_number ? (h->number != 0 && !std::isnan(h->number)) : !h->text.empty()) ? 1 : 0;
  const auto style = [&](const char* name) {
    const std::string value =
        pick(name, {{"full", "F"}, {"long", "L"}, {"medium", "M"}, {"short", "S"}});
    if (value.empty()) return icu::DateFormat::kNone;
    return value == "F"   ? icu::DateFormat::kFull
           : value == "L" ? icu::DateFormat::kLong
           : value == "M" ? icu::DateFormat::kMedium
                          : icu::DateFormat::kShort;
  };
  std::string skeleton;
  skeleton += pick("weekday", {{"narrow", "EEEEE"}, {"short", "EEE"}, {"long", "EEEE"}});
  skeleton += pick("era", {{"narrow", "GGGGG"}, {"short", "G"}, {"long", "GGGG"}});
  skeleton += pick("year", {{"2-digit", "yy"}, {"numeric", "y"}});
  skeleton += pick("month", {{"2-digit", "MM"},
                             {"numeric", "M"},
                             {"narrow", "MMMMM"},
                             {"short", "MMM"},
                             {"long", "MMMM"}});
  skeleton += pick("day", {{"2-digit", "dd"}, {"numeric", "d"}});
  skeleton += pick("dayPeriod", {{"narrow", "BBBBB"}, {"short", "B"}, {"long", "BBBB"}});
  // In an ICU skeleton j stands for the hour in the locale's preferred cycle. make_date_format()
  // replaces it with a definite hour letter when hour12 was given.
  const char hour = 'j';
  // The "2" and "1" are only markers for how many times the hour letter is repeated.
  const std::string hour_text = pick("hour", {{"2-digit", "2"}, {"numeric", "1"}});
  if (!hour_text.empty()) skeleton += std::string(hour_text == "2" ? 2 : 1, hour);
  skeleton += pick("minute", {{"2-digit", "mm"}, {"numeric", "m"}});
  skeleton += pick("second", {{"2-digit", "ss"}, {"numeric", "s"}});
  if (const auto digits =
          digit_option(find_option(options, "fractionalSecondDigits"), 1, 3, std::nullopt))
    skeleton += std::string(static_cast<std::size_t>(*digits), 'S');
  skeleton += pick("timeZoneName", {{"short", "z"},
                                    {"long", "zzzz"},
                                    {"shortOffset", "O"},
                                    {"longOffset", "OOOO"},
                                    {"shortGeneric", "v"},
                                    {"longGeneric", "vvvv"}});
  s.date_style = style("dateStyle");
  s.time_style = style("timeStyle");
  // One style is enough; the other then stays kNone and that half of the date is left out.
  s.styled = s.date_style != icu::DateFormat::kNone || s.time_style != icu::DateFormat::kNone;
  if (s.styled && !skeleton.empty())
    throw RangeError{"dateStyle and timeStyle can't be set with date or time fields"};
  // Without any field the date is written as year, month and day in numbers.
  if (!s.styled && skeleton.empty()) skeleton = "yMd";
  s.skeleton = skeleton;
  // hour12 belongs in the key because the same skeleton or styles give another pattern for each of
  // its values. "jjmm 1" and "jjmm -1" are therefore separate cache entries.
  s.key = s.styled ? "style " + std::to_string(s.date_style) + " " + std::to_string(s.time_style) +
                         " " + std::to_string(s.hour12)
                   : skeleton + " " + std::to_string(s.hour12);
  return s;
}

// Whether ICU has data of its own for the language of `tag` (not only the root's).
bool icu_knows(std::string_view tag, icu::Locale& out) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(
      icu::StringPiece(tag.data(), static_cast<int32_t>(tag.size())), status);
  if (U_FAILURE(status) || locale.isBogus() || locale.getLanguage()[0] == '\0') return false;
  status = U_ZERO_ERROR;
  UResourceBundle* bundle = ures_open(nullptr, locale.getName(), &status);
  // A fallback within the language still counts as known, so a region without data of its own can
  // use its language's. The default warning means that nothing was found for the language itself.
  const bool known = U_SUCCESS(status) && status != U_USING_DEFAULT_WARNING;
  ures_close(bundle);
  // `out` is written only on success, so callers can try several tags in turn on the same
  // variable.
  if (known) out = locale;
  return known;
}

}  // namespace

// What the bundles of one locale format with: its ICU data, the immutable number formatter of the
// default options, and a serial that names it in each thread's caches of the ICU objects that must
// not be shared. Made once per locale for the whole process, so that compiling a bundle again (each
// refresh does) finds it ready and the threads' caches stay warm.
struct Bundle::Formatting {
  icu::Locale locale;
  std::string data_locale;
  // Starts at 1 in formatting_for(), because thread_formatters() begins with 0 as the serial of no
  // locale.
  std::uint64_t serial = 0;
  icu::number::LocalizedNumberFormatter default_number;
};

namespace {

// One thread's ICU objects for one locale. Plural rules and date formats are not safe to share
// between threads; number formatters are, but are kept here too so that their lookup takes no lock.
struct ThreadFormatters {
  std::unique_ptr<icu::PluralRules> plural;
  // Remembers a failed attempt, so that the rules are not requested again for every plural
  // selection.
  bool plural_failed = false;
  std::unordered_map<std::uint32_t, icu::number::LocalizedNumberFormatter> numbers;
  // A null entry records a format that could not be made; date_text() then writes the ISO instant
  // without trying again.
  std::unordered_map<std::string, std::unique_ptr<icu::DateFormat>> dates;
};

// A thread keeps the formatters of the last few locales it formatted in.
ThreadFormatters& thread_formatters(const Bundle::Formatting& formatting) {
  thread_local std::unordered_map<std::uint64_t, ThreadFormatters> table;
  thread_local std::uint64_t last_serial = 0;
  thread_local ThreadFormatters* last = nullptr;
  // Consecutive calls in the same locale are answered here without a table lookup.
  if (last_serial == formatting.serial && last) return *last;
  auto it = table.find(formatting.serial);
  if (it == table.end()) {
    // The whole table is dropped at 16 locales, which also destroys what `last` points to; both
    // `last` variables are therefore set again below before returning. A Scope works in one locale
    // only, so the reference it holds is not cleared during its call.
    if (table.size() >= 16) table.clear();
    it = table.try_emplace(formatting.serial).first;
  }
  last_serial = formatting.serial;
  // Elements of an unordered_map keep their address when it grows, so this pointer stays valid
  // until the table is cleared.
  last = &it->second;
  return it->second;
}

// The value a placeable or selector resolves to.
struct Value {
  enum class Kind { none, text, number, datetime };
  Kind kind = Kind::none;
  std::string text;  // the text, or the name the placeholder shows
  double number = 0;
  Options options;

  static Value none(std::string name = "???") { return {Kind::none, std::move(name)}; }
  static Value of_text(std::string text) { return {Kind::text, std::move(text)}; }
  static Value of_number(double n, Options options = {}) {
    return {Kind::number, {}, n, std::move(options)};
  }
  static Value of_literal(const Expression& expr) {
    // A number literal carries its precision as a minimum number of fraction digits, so one
    // written as 1.0 with precision 1 is shown with its zero and is also pluralized that way.
    if (expr.kind == Expression::Kind::string) return of_text(std::string(expr.name));
    return of_number(expr.number,
                     {Option{"minimumFractionDigits", true, static_cast<double>(expr.precision)}});
  }
};

// An error that ends the whole format call, as a failure the reference does not catch on its
// way out does.
struct Fatal {};

// Options outside these two lists are dropped by call() without an error.
constexpr std::string_view kNumberAllowed[] = {"unitDisplay",
                                               "currencyDisplay",
                                               "useGrouping",
                                               "minimumIntegerDigits",
                                               "minimumFractionDigits",
                                               "maximumFractionDigits",
                                               "minimumSignificantDigits",
                                               "maximumSignificantDigits"};
constexpr std::string_view kDateTimeAllowed[] = {
    "dateStyle", "timeStyle",   "fractionalSecondDigits",
    "dayPeriod", "hour12",      "weekday",
    "era",       "year",        "month",
    "day",       "hour",        "minute",
    "second",    "timeZoneName"};

class Scope {
 public:
  Scope(const Bundle& bundle, const FluentArgs* args, std::vector<std::string>& errors)
      : bundle_(bundle), formatting_(bundle.formatting()), args_(args), errors_(errors) {}

  Value pattern(const Pattern& ptn) {
    if (std::find(dirty_.begin(), dirty_.end(), &ptn) != dirty_.end()) {
      errors_.push_back("Cyclic reference");
      return Value::none();
    }
    dirty_.push_back(&ptn);
    std::string result;
    // A pattern made of a single element has no surrounding text to protect, so its value comes
    // out without marks.
    const bool isolate = ptn.size() > 1;
    for (const auto& element : ptn) {
      if (!element.expr) {
        result += element.text;
        continue;
      }
      // The count runs over the whole format call, nested patterns included. This bounds messages
      // that multiply through references without ever being cyclic.
      if (++placeables_ > kMaxPlaceables) {
        errors_.push_back("Too many placeables expanded: " + std::to_string(placeables_) +
                          ", max allowed is " + std::to_string(kMaxPlaceables));
        throw Fatal{};
      }
      if (isolate) result += kFirstStrongIsolate;
      result += to_text(expression(*element.expr));
      if (isolate) result += kPopDirectionalIsolate;
    }
    // Not reached when Fatal passes through, which is harmless because the Scope is discarded
    // then.
    dirty_.pop_back();
    return Value::of_text(std::move(result));
  }

  std::string to_text(const Value& value) {
    switch (value.kind) {
      case Value::Kind::none:
        return "{" + value.text + "}";
      case Value::Kind::text:
        return value.text;
      case Value::Kind::number:
        return number_text(value);
      case Value::Kind::datetime:
        return date_text(value);
    }
    return {};
  }

 private:
  ThreadFormatters& formatters() {
    if (!formatters_) formatters_ = &thread_formatters(formatting_);
    return *formatters_;
  }

  const icu::number::LocalizedNumberFormatter& number_formatter(const DigitSettings& d) {
    // This must describe the same settings as formatting_for() used to build default_number.
    // Numbers with default options then use the shared formatter and skip the thread's cache.
    static const std::uint32_t default_key = DigitSettings{}.key();
    const std::uint32_t key = d.key();
    if (key == default_key) return formatting_.default_number;
    auto& numbers = formatters().numbers;
    auto it = numbers.find(key);
    if (it == numbers.end())
      it = numbers.emplace(key, make_number_formatter(formatting_.locale, d)).first;
    return it->second;
  }

  std::string number_text(const Value& value) {
    DigitSettings d;
    try {
      if (!value.options.empty()) d = resolve_digits(value.options, true);
    } catch (RangeError& e) {
      errors_.push_back("RangeError: " + e.what);
      // With refused options the number is still shown, but in plain script notation without the
      // locale's digits or grouping.
      return script_number_text(value.number);
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto formatted = number_formatter(d).formatDouble(value.number, status);
    std::string out;
    // ICU calls do nothing once the status holds a failure, so the single check below covers both
    // formatting and conversion.
    formatted.toTempString(status).toUTF8String(out);
    if (U_FAILURE(status)) return script_number_text(value.number);
    return out;
  }

  std::string date_text(const Value& value) {
    // NaN and infinity have no ISO form to fall back to, since iso_instant() converts the value to
    // an integer time. They end the whole call, unlike the bad options handled below.
    if (!std::isfinite(value.number)) {
      errors_.push_back("RangeError: Invalid time value");
      errors_.push_back("RangeError: Invalid time value");
      throw Fatal{};
    }
    DateSettings s;
    try {
      s = resolve_date(value.options);
    } catch (RangeError& e) {
      errors_.push_back("RangeError: " + e.what);
      return iso_instant(value.number);
    }
    auto& dates = formatters().dates;
    auto it = dates.find(s.key);
    if (it == dates.end()) it = dates.emplace(s.key, make_date_format(s)).first;
    if (!it->second) return iso_instant(value.number);
    icu::UnicodeString text;
    it->second->format(value.number, text);
    // The reference's platform writes the narrow no-break spaces of newer CLDR date patterns
    // (before "PM", in "2026 г.") as plain spaces, for the sake of text that parses dates.
    text.findAndReplace(icu::UnicodeString(u'\u202F'), icu::UnicodeString(u' '));
    std::string out;
    text.toUTF8String(out);
    return out;
  }

  std::unique_ptr<icu::DateFormat> make_date_format(const DateSettings& s) {
    const icu::Locale& locale = formatting_.locale;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> format;
    icu::UnicodeString pattern;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return nullptr;
    // An hour12 option picks the hour cycle from the locale's own, as the reference's platform
    // does: hour12 false gives 1-24 hours where the locale counts 1-12, true gives 0-11 where it
    // counts 0-23.
    const UDateFormatHourCycle locale_cycle = generator->getDefaultHourCycle(status);
    const bool locale_zero_based =
        locale_cycle == UDAT_HOUR_CYCLE_11 || locale_cycle == UDAT_HOUR_CYCLE_23;
    // The letters K, h, H and k count hours 0-11, 1-12, 0-23 and 1-24. The zero character means
    // hour12 was not given, and the locale's pattern is then left as it is.
    const char16_t hour = s.hour12 < 0 ? u'\0'
                          : s.hour12   ? (locale_zero_based ? u'K' : u'h')
                                       : (locale_zero_based ? u'H' : u'k');
    if (s.styled) {
      format.reset(icu::DateFormat::createDateTimeInstance(s.date_style, s.time_style, locale));
      auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get());
      // Without an hour cycle to apply, the styled format is returned as ICU made it. Otherwise
      // its pattern is taken out, rewritten below and used for a new format.
      if (!simple || !hour) return format;
      simple->toPattern(pattern);
    } else {
      icu::UnicodeString skeleton = icu::UnicodeString::fromUTF8(s.skeleton);
      if (hour) skeleton.findAndReplace(u"j", icu::UnicodeString(hour));
      // The match option keeps the hour as wide as requested; without it ICU may write a two-digit
      // "jj" with the locale's usual width.
      pattern = generator->getBestPattern(skeleton, UDATPG_MATCH_HOUR_FIELD_LENGTH, status);
      if (U_FAILURE(status)) return nullptr;
    }
    if (hour) {
      const bool twelve = hour == u'h' || hour == u'K';
      icu::UnicodeString changed;
      // Text between apostrophes is literal, so an "h" used as a word in the pattern must survive.
      // A doubled apostrophe flips the flag twice and leaves it unchanged.
      bool quoted = false;
      for (int32_t i = 0; i < pattern.length(); ++i) {
        const char16_t c = pattern.charAt(i);
        if (c == u'\'') quoted = !quoted;
        if (!quoted && (c == u'h' || c == u'H' || c == u'k' || c == u'K')) {
          changed.append(hour);
        } else if (!quoted && !twelve && (c == u'a' || c == u'b' || c == u'B')) {
          // A 24-hour time has no day period, so its letter is dropped together with the spaces
          // before it: "h:mm a" with hour letter H becomes "H:mm", without a trailing space.
          while (changed.length() > 0 && (changed.endsWith(u" ") || changed.endsWith(u"\u202F")))
            changed.truncate(changed.length() - 1);
        } else {
          changed.append(c);
        }
      }
      pattern = changed;
    }
    status = U_ZERO_ERROR;
    auto simple = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) return nullptr;
    return simple;
  }

  // The plural category of a number selector, or none when the rules cannot be made for its
  // options (which ends the call).
  std::string plural_category(const Value& selector) {
    DigitSettings d;
    try {
      if (!selector.options.empty()) d = resolve_digits(selector.options, false);
    } catch (RangeError& e) {
      errors_.push_back("RangeError: " + e.what);
      // A selection has no plain text to fall back to, so refused options end the call here,
      // whereas number_text() carries on.
      throw Fatal{};
    }
    // Plural rules look at the digits shown, not at separators. As this differs from the default
    // settings, the formatter comes from the thread's cache, not from default_number.
    d.grouping = UNUM_GROUPING_OFF;
    ThreadFormatters& f = formatters();
    if (!f.plural && !f.plural_failed) {
      UErrorCode status = U_ZERO_ERROR;
      f.plural.reset(
          icu::PluralRules::forLocale(formatting_.locale, UPLURAL_TYPE_CARDINAL, status));
      if (U_FAILURE(status)) f.plural.reset();
      f.plural_failed = !f.plural;
    }
    // "other" is the category that every language has, so it serves as the fallback.
    if (!f.plural) return "other";
    UErrorCode status = U_ZERO_ERROR;
    // The rules get the formatted number, not the double, because visible digits matter: in
    // English 1 is "one", but 1.0 shown with its fraction digit is "other".
    const auto formatted = number_formatter(d).formatDouble(selector.number, status);
    const icu::UnicodeString keyword = f.plural->select(formatted, status);
    if (U_FAILURE(status)) return "other";
    std::string out;
    keyword.toUTF8String(out);
    return out;
  }

  Value expression(const Expression& expr) {
    using Kind = Expression::Kind;
    switch (expr.kind) {
      case Kind::string:
      case Kind::number:
        return Value::of_literal(expr);
      case Kind::variable:
        return variable(expr);
      case Kind::message:
        return message(expr);
      case Kind::term:
        return term(expr);
      case Kind::call:
        return call(expr);
      case Kind::select:
        return select(expr);
    }
    return Value::none();
  }

  Value variable(const Expression& expr) {
    // Inside a term only the term's own arguments are seen, and a missing one is no error.
    if (params_) {
      // Searched from the end so that the later of two arguments with the same name wins. The
      // caller's arguments are not consulted even when nothing is found.
      for (auto it = params_->rbegin(); it != params_->rend(); ++it)
        if (it->first == expr.name) return it->second;
      return Value::none("$" + std::string(expr.name));
    }
    const FluentArg* found = nullptr;
    // A null argument list is allowed and makes every variable unknown. The loop runs on after a
    // hit, so here too the last argument of a name wins.
    if (args_)
      for (const auto& arg : *args_)
        if (arg.name == expr.name) found = &arg;
    if (!found) {
      errors_.push_back("Unknown variable: $" + std::string(expr.name));
      return Value::none("$" + std::string(expr.name));
    }
    if (const double* n = std::get_if<double>(&found->value)) return Value::of_number(*n);
    return Value::of_text(std::get<std::string>(found->value));
  }

  Value message(const Expression& expr) {
    const Entry* entry = bundle_.message(expr.name);
    if (!entry) {
      errors_.push_back("Unknown message: " + std::string(expr.name));
      return Value::none(std::string(expr.name));
    }
    if (!expr.attr.empty()) {
      if (const Pattern* attribute = attribute_of(*entry, expr.attr)) return pattern(*attribute);
      errors_.push_back("Unknown attribute: " + std::string(expr.attr));
      return Value::none(std::string(expr.name) + "." + std::string(expr.attr));
    }
    // A message may consist of attributes only; referring to its value is then an error, and its
    // name is shown in braces.
    if (entry->value) return pattern(*entry->value);
    errors_.push_back("No value: " + std::string(expr.name));
    return Value::none(std::string(expr.name));
  }

  static const Pattern* attribute_of(const Entry& entry, std::string_view name) {
    const Pattern* found = nullptr;
    // A name given twice takes the later value.
    for (const auto& [attr, value] : entry.attributes)
      if (attr == name) found = &value;
    return found;
  }

  using Params = std::vector<std::pair<std::string_view, Value>>;

  Params named_arguments(const Expression& expr) {
    Params params;
    params.reserve(expr.named.size());
    for (const auto& [name, value] : expr.named)
      params.emplace_back(name, Value::of_literal(*value));
    return params;
  }

  Value term(const Expression& expr) {
    const Entry* entry = bundle_.term(expr.name);
    if (!entry) {
      errors_.push_back("Unknown term: " + std::string(expr.name));
      return Value::none(std::string(expr.name));
    }
    // Each term must have a value, even when the reference asks for one of its attributes.
    const Pattern* target = &*entry->value;
    if (!expr.attr.empty()) {
      target = attribute_of(*entry, expr.attr);
      if (!target) {
        errors_.push_back("Unknown attribute: " + std::string(expr.attr));
        return Value::none(std::string(expr.name) + "." + std::string(expr.attr));
      }
    }
    // Positional arguments of a term are read and dropped, as by the reference.
    for (ExprPtr positional : expr.positional)
      expression(*positional);
    // The arguments are collected, and the positional ones evaluated, before the scope changes, so
    // variables in them are still those of the referring pattern.
    Params params = named_arguments(expr);
    // As in the reference formatter, the end of any term reference leaves the term's scope, also
    // when it was nested in another term.
    params_ = &params;
    Value resolved = pattern(*target);
    // For a term whose pattern is "{-b} {$x}", this means that $x is looked up in the caller's
    // arguments once -b has been resolved.
    params_ = nullptr;
    return resolved;
  }

  Value call(const Expression& expr) {
    const bool is_number = expr.name == "NUMBER";
    if (!is_number && expr.name != "DATETIME") {
      errors_.push_back("Unknown function: " + std::string(expr.name) + "()");
      return Value::none(std::string(expr.name) + "()");
    }
    std::vector<Value> positional;
    positional.reserve(expr.positional.size());
    for (ExprPtr p : expr.positional)
      positional.push_back(expression(*p));
    // All positional arguments are evaluated, so each can report its errors, but only the first is
    // used.
    const Value* arg = positional.empty() ? nullptr : &positional.front();
    // The failure was already reported where it arose, so it is only wrapped: an unknown $n inside
    // NUMBER() ends up as "{NUMBER($n)}".
    if (arg && arg->kind == Value::Kind::none)
      return Value::none(std::string(expr.name) + "(" + arg->text + ")");
    if (!arg || arg->kind == Value::Kind::text) {
      errors_.push_back(std::string("TypeError: Invalid argument to ") + std::string(expr.name));
      return Value::none(std::string(expr.name) + "()");
    }
    const auto allowed = [&](std::string_view name) {
      if (is_number)
        return std::find(std::begin(kNumberAllowed), std::end(kNumberAllowed), name) !=
               std::end(kNumberAllowed);
      return std::find(std::begin(kDateTimeAllowed), std::end(kDateTimeAllowed), name) !=
             std::end(kDateTimeAllowed);
    };
    // A number keeps its options under NUMBER() and a date under DATETIME(); a change of kind
    // starts from none.
    Value result = *arg;
    const Value::Kind kind = is_number ? Value::Kind::number : Value::Kind::datetime;
    // Number options would mean nothing to a date, and the reverse. When the kind stays the same,
    // the options in this call are laid over those the argument brought along.
    if (result.kind != kind) result.options.clear();
    result.kind = kind;
    for (const auto& [name, value] : expr.named) {
      if (!allowed(name)) continue;
      Option o{name};
      if (value->kind == Expression::Kind::number) {
        o.is_number = true;
        o.number = value->number;
      } else {
        o.text = value->name;
      }
      set_option(result.options, o);
    }
    return result;
  }

  bool matches(const Value& selector, const Expression& key, std::optional<std::string>& category) {
    if (key.kind == Expression::Kind::string) {
      if (selector.kind == Value::Kind::text) return selector.text == key.name;
      if (selector.kind != Value::Kind::number) return false;
      // The category is worked out at the first text key that needs it and kept for the remaining
      // variants. If a number key matches earlier, the plural rules are never asked and cannot
      // fail.
      if (!category) category = plural_category(selector);
      return *category == key.name;
    }
    // Number keys compare by exact value and ignore formatting options. A date matches no key of
    // either sort and so gets the default variant.
    return selector.kind == Value::Kind::number && selector.number == key.number;
  }

  Value select(const Expression& expr) {
    const Value selector = expression(*expr.selector);
    // Variants are tried in written order and the first match wins: for the number 1 in English,
    // [one] placed before [1] is chosen. An unresolved selector goes straight to the default
    // variant.
    if (selector.kind != Value::Kind::none) {
      std::optional<std::string> category;
      for (const auto& variant : expr.variants)
        if (matches(selector, *variant.key, category)) return pattern(variant.value);
    }
    return pattern(expr.variants[expr.star].value);
  }

  const Bundle& bundle_;
  const Bundle::Formatting& formatting_;
  // Fetched on first use, so a message without numbers or dates that need them never touches the
  // thread's caches.
  ThreadFormatters* formatters_ = nullptr;
  const FluentArgs* args_;
  std::vector<std::string>& errors_;
  std::vector<const Pattern*> dirty_;
  // Null outside a term. Its being set, even to an empty list, is what hides the caller's
  // arguments in variable().
  const Params* params_ = nullptr;
  int placeables_ = 0;
};

}  // namespace

namespace {

// Taken only while a bundle is compiled, never while one formats.
const Bundle::Formatting& formatting_for(const std::string& locale,
                                         std::string_view default_locale) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<const Bundle::Formatting>, std::less<>> table;
  // The default locale is part of the key because it decides which ICU data is used when the first
  // locale is unknown. The line break keeps the two names apart.
  const std::string key = locale + '\n' + std::string(default_locale);
  std::lock_guard lock(mutex);
  // Entries are never removed and each is held by its own pointer, so the returned reference stays
  // valid as other locales are added.
  auto& slot = table[key];
  if (!slot) {
    auto formatting = std::make_unique<Bundle::Formatting>();
    // The first known locale wins: the bundle's own, then the default, then English.
    if (!icu_knows(locale, formatting->locale) && !icu_knows(default_locale, formatting->locale))
      icu_knows("en", formatting->locale);
    UErrorCode status = U_ZERO_ERROR;
    formatting->data_locale = formatting->locale.toLanguageTag<std::string>(status);
    // The new slot is already counted in the table's size, so the first serial is 1.
    formatting->serial = table.size();
    formatting->default_number = make_number_formatter(formatting->locale, DigitSettings{});
    slot = std::move(formatting);
  }
  return *slot;
}

}  // namespace

// formatting_ is built from locale_, not from the moved-from parameter, so locale_ must be
// declared before it in the class.
Bundle::Bundle(std::string locale, std::string_view default_locale)
    : locale_(std::move(locale)), formatting_(&formatting_for(locale_, default_locale)) {}

Bundle::~Bundle() = default;

const std::string& Bundle::data_locale() const {
  return formatting_->data_locale;
}

std::vector<std::string> Bundle::add_resource(Resource resource) {
  std::vector<std::string> errors;
  // The resource is stored before it is indexed because the tables keep pointers to its entries.
  // Those entries must not move for as long as the bundle lives.
  resources_.push_back(std::move(resource));
  messages_.reserve(messages_.size() + resources_.back().body.size());
  for (const Entry& entry : resources_.back().body) {
    const bool is_term = entry.id.starts_with('-');
    auto& table = is_term ? terms_ : messages_;
    // emplace leaves an existing entry alone, so the first definition of an id stays in force and
    // the later one is only reported. Messages and terms are separate tables and cannot clash with
    // each other.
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
                                          std::vector<std::string>& errors,
                                          std::string_view attribute) const {
  // Only messages can be formatted directly; a term's id gives no result here. A missing message
  // or pattern returns nullopt and adds no error, which leaves the choice of a substitute to the
  // caller.
  const Entry* entry = message(key);
  if (!entry) return std::nullopt;
  const Pattern* pattern = entry->value ? &*entry->value : nullptr;
  if (!attribute.empty()) {
    pattern = nullptr;
    // The loop does not stop at a hit, so a repeated attribute takes its later value, in agreement
    // with Scope::attribute_of().
    for (const auto& [name, value] : entry->attributes)
      if (name == attribute) pattern = &value;
  }
  if (!pattern) return std::nullopt;
  // A new Scope for each call starts the cycle list, the placeable count and the term arguments
  // afresh. Errors are appended to the caller's list, which is not cleared.
  Scope scope(*this, args, errors);
  try {
    return scope.to_text(scope.pattern(*pattern));
  } catch (Fatal&) {
    // The text built so far is discarded; the caller gets this placeholder for the whole message,
    // and the reason is already in `errors`.
    return "{???}";
  } catch (std::exception& e) {
    // Formatting never fails toward its caller; what ICU or the allocator throws is a formatting
    // error like any other.
    errors.push_back(e.what());
    return "{???}";
  }
}

}  // namespace tw::features::l10n::fluent
