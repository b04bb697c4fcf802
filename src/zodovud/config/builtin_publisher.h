// The maker as the publisher of the predefined extensions: its web domain and web-site address,
// both build settings (TW_BUILTIN_PUBLISHER_NAME, TW_BUILTIN_PUBLISHER_URL).
#pragma once

#include <string_view>

namespace tw::zodovud::config {

extern const std::string_view kBuiltinPublisherName;
extern const std::string_view kBuiltinPublisherUrl;

}  // namespace tw::zodovud::config
