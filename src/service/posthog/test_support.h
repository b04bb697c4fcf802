// Test support: the SHA-256 of a text as lowercase hexadecimal, computed apart from the
// serializer, so that a test can check a content hash against the text it should cover.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tw::service::posthog::testing {

inline std::string sha256_of(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i)
    hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

}  // namespace tw::service::posthog::testing
