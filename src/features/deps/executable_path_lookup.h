// The one question that services below the features ask about the external tools: where is the
// executable of the tool with this name. The tool provider (provider.h) answers it from the
// platform's tool list; tests answer it with fakes.
//
// Asking for a name that the list does not hold is no error: the answer is empty. The path is
// built, not checked: a missing file shows when the tool is started.
//
//   auto path = co_await tools.deps_provider_get_executable_path("ffmpeg");
//   if (path && !*path) ...   // the platform's list has no tool of that name
#pragma once

#include "utils/error.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tw::features::deps {

class ExecutablePathLookup {
 public:
  virtual ~ExecutablePathLookup() = default;
  virtual boost::asio::awaitable<Result<std::optional<std::string>>>
  deps_provider_get_executable_path(std::string_view dependency_name) = 0;
};

}  // namespace tw::features::deps
