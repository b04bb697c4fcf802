// The command lines of the repository's tools: "--name value" pairs and port numbers.
//
//   auto args = tool_long_options(argc, argv);   // none: a word that is no "--name", or no value
//   std::optional<std::uint16_t> port = tool_port("47801");
#pragma once

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tw::tools {

using ToolOptions = std::map<std::string, std::string, std::less<>>;

// Every argument after the program's name as "--name value"; a name given twice keeps the last
// value.
inline std::optional<ToolOptions> tool_long_options(int argc, char** argv) {
  ToolOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (!name.starts_with("--") || i + 1 == argc) return std::nullopt;
    options[std::string(name.substr(2))] = argv[++i];
  }
  return options;
}

// A port to bind or connect to: 1 to 65535 in decimal digits only.
inline std::optional<std::uint16_t> tool_port(std::string_view text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || at != end || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace tw::tools
