/*
 * Turns a pattern into a name in two steps that can be used apart: reading the values that change
 * over time, then filling them into the pattern. The second step touches neither store nor clock,
 * which is why the same values give the same name again. The token list and the list of
 * replacements are tied by position, as a match carries only the index of its token. A new token
 * therefore needs an entry at the same place in both.
 */
#include "features/mf/output_file/provider.h"

#include <ctime>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "utils/utf8.h"

namespace tw::features::mf::output_file {
namespace {

enum Token : std::size_t { kInput, kDate, kTime, kTimestamp, kCounter, kQuality, kResolution };

// localtime_r fills the caller's struct and not a shared static one. strftime returns 0 when the
// text does not fit, which would give an empty string; the two formats used here need 10 and 8
// characters.
std::string local_text(std::chrono::system_clock::time_point at, const char* format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, format, &local);
  return std::string(text, n);
}

// The file name up to its last "."; a name whose only "." is its first character gives "".
std::string input_stem(std::string_view input) {
  // Directories are dropped first, so a dot in a folder's name cannot be taken for the
  // extension's.
  const std::string name = std::filesystem::path(std::string(input)).filename().string();
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Any missing or wrongly typed step gives the fallback, so {"quality": "low"} counts as absent
// because its value is not an object. An empty type string is returned as it is.
std::string type_of(const nlohmann::json& presets, const char* member, const char* fallback) {
  if (!presets.is_object()) return fallback;
  const auto found = presets.find(member);
  if (found == presets.end() || !found->is_object()) return fallback;
  const auto type = found->find("type");
  if (type == found->end() || !type->is_string()) return fallback;
  return type->get<std::string>();
}

}  // namespace

std::vector<std::string> output_file_tokens() {
  return {"{input}", "{date}", "{time}", "{timestamp}", "{counter}", "{quality}", "{resolution}"};
}

// The clock must not be null, as clock() dereferences it; copies of a provider share it.
Result<Provider> Provider::create(std::string default_pattern,
                                  usersettings::storage::Storage settings,
                                  std::shared_ptr<const Clock> clock,
                                  std::vector<std::string> tokens) {
  auto matcher = TokenMatcher::build(std::move(tokens));
  if (!matcher) return fail(std::move(matcher).error().context(kInitReplacerKey));
  return Provider(std::move(default_pattern), std::move(settings), std::move(clock),
                  std::move(*matcher));
}

boost::asio::awaitable<NameValues> output_file_name_values(Provider provider) {
  NameValues values;
  values.counter =
      co_await usersettings::storage::usersettings_get_output_file_counter(provider.settings());
  values.date = local_text(provider.clock().now(), "%Y-%m-%d");
  values.time = local_text(provider.clock().now(), "%H-%M-%S");
  // floor drops the fraction towards the past, so 1709677815.75 becomes 1709677815.
  values.timestamp =
      std::chrono::floor<std::chrono::seconds>(provider.clock().now()).time_since_epoch().count();
  co_return values;
}

Result<std::string> output_file_name_build_with(const Provider& provider, std::string_view pattern,
                                                std::string_view input,
                                                const nlohmann::json& presets,
                                                const NameValues& values) {
  // Trimming only decides whether the pattern is blank; the spaces of any other pattern stay in
  // the name.
  const std::string_view used =
      trim_unicode_white_space(pattern).empty() ? provider.default_pattern() : pattern;
  // Indexed by match.pattern, so the order must equal that of output_file_tokens().
  const std::string replacements[] = {
      input_stem(input),
      values.date,
      values.time,
      std::to_string(values.timestamp),
      std::to_string(values.counter),
      type_of(presets, "quality", "original"),
      type_of(presets, "resolution", "1x"),
  };
  std::string name;
  // End of the last token handled; matches have to arrive in ascending order without overlap. With
  // "{input} {counter}" and "clip.mp4", the first match adds "clip" and sets this to 7, the second
  // adds the space and the counter and sets it to 17.
  std::size_t copied = 0;
  for (const auto& match : provider.matcher().find_all(used)) {
    // The default tokens have indexes 0 to 6 and all have a value; a longer list given to create()
    // can get here.
    if (match.pattern >= std::size(replacements)) {
      return fail(Error(fmt::format("token-without-value index={}", match.pattern))
                      .context(kReplacePatternKey));
    }
    name.append(used.substr(copied, match.start - copied));
    name.append(replacements[match.pattern]);
    copied = match.start + match.length;
  }
  // The text after the last token, or the whole pattern if it has none.
  name.append(used.substr(copied));
  return name;
}

boost::asio::awaitable<Result<std::string>> output_file_name_build(Provider provider,
                                                                   std::string pattern,
                                                                   std::string input,
                                                                   nlohmann::json presets) {
  const NameValues values = co_await output_file_name_values(provider);
  co_return output_file_name_build_with(provider, pattern, input, presets, values);
}

}  // namespace tw::features::mf::output_file
