#include "features/ext/jsbridge/models.h"

#include "utils/utf8.h"

#include <array>

namespace tw::features::ext::jsbridge {

bool output_text_matches_any(std::string_view text, const std::vector<std::string_view>& table) {
  for (auto entry : table)
    if (text.find(entry) != std::string_view::npos) return true;
  return false;
}

std::optional<engine::JobErrorKind> tool_output_error_kind(std::string_view stderr_text) {
  static const std::vector<std::string_view> kFrameRate = {"invalid framerate",
                                                           "invalid frame rate",
                                                           "invalid fps",
                                                           "fps must be",
                                                           "frame rate must be",
                                                           "framerate must be",
                                                           "fps=0",
                                                           "fps 0",
                                                           "value 0 for parameter 'fps'",
                                                           "value 0.000000 for parameter 'fps'",
                                                           "error setting option framerate",
                                                           "error setting option fps"};
  static const std::vector<std::string_view> kOutputFormat = {
      "invalid output format",
      "requested output format",
      "unable to find a suitable output format",
      "unknown format",
      "unknown muxer",
      "muxer not found",
      "invalid muxer",
      "format not recognized",
      "invalid file extension",
      "output format is not available"};
  static const std::vector<std::string_view> kToolArguments = {
      "invalid argument",      "invalid option",
      "error setting option",  "unable to parse option value",
      "error parsing options", "invalid value",
      "value out of range"};
  if (output_text_matches_any(stderr_text, kFrameRate))
    return engine::JobErrorKind::invalid_frame_rate;
  if (output_text_matches_any(stderr_text, kOutputFormat))
    return engine::JobErrorKind::invalid_output_format;
  if (output_text_matches_any(stderr_text, kToolArguments))
    return engine::JobErrorKind::invalid_tool_arguments;
  return std::nullopt;
}

namespace {

bool valid_name_part(std::string_view part) {
  if (part.empty() || part.front() == '-' || part.back() == '-') return false;
  for (char c : part) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace

Result<void> extension_name_validate(std::string_view name) {
  std::string_view text = trim_unicode_white_space(name);
  bool valid = !text.empty() && text.size() <= 214;
  if (valid && text.front() == '@') {
    std::string_view rest = text.substr(1);
    auto slash = rest.find('/');
    valid = slash != std::string_view::npos &&
            rest.find('/', slash + 1) == std::string_view::npos &&
            valid_name_part(rest.substr(0, slash)) && valid_name_part(rest.substr(slash + 1));
  } else if (valid) {
    valid = valid_name_part(text);  // a "/" is no allowed byte of a part
  }
  if (!valid) return fail("extension-name-invalid");
  return {};
}

}  // namespace tw::features::ext::jsbridge
