// The output-file name provider: turns an output-name pattern with tokens into a file name.
//
// Seven tokens, matched without regard to the case of ASCII letters: "{input}" (the input's file
// name without its last extension), "{date}" ("%Y-%m-%d", local), "{time}" ("%H-%M-%S", local),
// "{timestamp}" (whole seconds since 1970-01-01 UTC), "{counter}" (the user setting
// "output_file_counter", 1 when absent or unreadable; only read here), "{quality}" and
// "{resolution}" (the presets' `quality`.`type` and `resolution`.`type` strings, else "original"
// and "1x"). Every occurrence is replaced in one pass and inserted text is not scanned again; a
// pattern that is blank is replaced by the configured default pattern, any other is used as it
// is, and the result is neither trimmed nor checked.
//
// The counter and the three clock values are `NameValues`: a call without them reads them at the
// call, while a job reads them once and builds every later name of its run from the same values,
// so that a name built again during the job equals the one it started with.
//
//   auto provider = Provider::create(config.output_file_custom_name_default_pattern, settings,
//                                    std::make_shared<SystemClock>());
//   auto name = co_await output_file_name_build(*provider, "{input} {counter}", "a/clip.mp4",
//                                               presets);   // "clip 1"
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/common/output_name_values.h"
#include "features/mf/output_file/token_matcher.h"
#include "features/usersettings/storage.h"
#include "utils/error.h"

namespace tw::features::mf::output_file {

inline constexpr char kInitReplacerKey[] = "output-file-provider-init-replacer";
inline constexpr char kReplacePatternKey[] = "output-file-provider-replace-pattern";

// The tokens in the order that numbers their values.
std::vector<std::string> output_file_tokens();

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
};

// The values of "{counter}", "{date}", "{time}" and "{timestamp}".
using NameValues = common::OutputNameValues;

class Provider {
 public:
  // Fails with "output-file-provider-init-replacer" over the matcher's failure; `tokens` is there
  // for that test only.
  static Result<Provider> create(std::string default_pattern,
                                 usersettings::storage::Storage settings,
                                 std::shared_ptr<const Clock> clock,
                                 std::vector<std::string> tokens = output_file_tokens());

  const std::string& default_pattern() const { return default_pattern_; }
  const usersettings::storage::Storage& settings() const { return settings_; }
  const Clock& clock() const { return *clock_; }
  const TokenMatcher& matcher() const { return matcher_; }

 private:
  Provider(std::string default_pattern, usersettings::storage::Storage settings,
           std::shared_ptr<const Clock> clock, TokenMatcher matcher)
      : default_pattern_(std::move(default_pattern)),
        settings_(std::move(settings)),
        clock_(std::move(clock)),
        matcher_(std::move(matcher)) {}

  std::string default_pattern_;
  usersettings::storage::Storage settings_;
  std::shared_ptr<const Clock> clock_;
  TokenMatcher matcher_;
};

// Reads the counter, then the clock three times (date, time, timestamp), in the local time zone.
boost::asio::awaitable<NameValues> output_file_name_values(Provider provider);

// The name from values already read; cannot fail in practice (the result type keeps the
// replacement's key for the report).
Result<std::string> output_file_name_build_with(const Provider& provider, std::string_view pattern,
                                                std::string_view input,
                                                const nlohmann::json& presets,
                                                const NameValues& values);

// The name with the values read at the call.
boost::asio::awaitable<Result<std::string>> output_file_name_build(Provider provider,
                                                                   std::string pattern,
                                                                   std::string input,
                                                                   nlohmann::json presets);

}  // namespace tw::features::mf::output_file
