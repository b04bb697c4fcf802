#include "features/fsproxy/query.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "utils/debug_text.h"
#include "utils/form_urldecode.h"

namespace tw::features::fsproxy {
namespace {

struct TypeName {
  FsProxyRequestType type;
  std::string_view name;
};

constexpr TypeName kTypeNames[] = {
    {FsProxyRequestType::kInputFile, "INPUT_FILE"},
    {FsProxyRequestType::kInputFileThumbnail, "INPUT_FILE_THUMBNAIL"},
    {FsProxyRequestType::kVideoTrimmerFrame, "VIDEO_TRIMMER_FRAME"},
    {FsProxyRequestType::kGifPlayerFrame, "GIF_PLAYER_FRAME"},
    {FsProxyRequestType::kResource, "RESOURCE"},
};

}  // namespace

std::string_view fsproxy_request_type_name(FsProxyRequestType type) {
  for (const auto& entry : kTypeNames)
    if (entry.type == type) return entry.name;
  return {};
}

Result<FsProxyQuery> fsproxy_read_query(std::string_view query) {
  struct Member {
    std::string_view name;
    std::optional<std::string> value;
  };
  std::array<Member, 6> members = {{{"request_type", {}},
                                    {"xxx", {}},
                                    {"timestamp", {}},
                                    {"id", {}},
                                    {"index", {}},
                                    {"resource_path", {}}}};
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const std::string name = form_urldecode(pair.substr(0, eq));
    const std::string value =
        eq == std::string_view::npos ? std::string() : form_urldecode(pair.substr(eq + 1));
    for (auto& member : members) {
      if (member.name != name) continue;
      if (member.value) return fail(fmt::format("duplicate field `{}`", name));
      member.value = value;
    }
  }
  for (std::size_t i = 0; i < 3; ++i)
    if (!members[i].value) return fail(fmt::format("missing field `{}`", members[i].name));
  FsProxyQuery read;
  bool known = false;
  for (const auto& entry : kTypeNames) {
    if (entry.name != *members[0].value) continue;
    read.request_type = entry.type;
    known = true;
  }
  if (!known) {
    std::string expected;
    for (const auto& entry : kTypeNames)
      expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", entry.name);
    return fail(fmt::format("unknown variant `{}`{}, expected one of {} for field `request_type`",
                            excerpt_head(*members[0].value), excerpt_tail(*members[0].value),
                            expected));
  }
  read.xxx = std::move(*members[1].value);
  read.timestamp = std::move(*members[2].value);
  read.id = std::move(members[3].value);
  read.index = std::move(members[4].value);
  read.resource_path = std::move(members[5].value);
  return read;
}

std::string fsproxy_signed_text(const FsProxyQuery& query, std::string_view secret) {
  std::string text = fmt::format("timestamp_{}_secret_{}_request_type_{}", query.timestamp, secret,
                                 fsproxy_request_type_name(query.request_type));
  const std::pair<std::string_view, const std::optional<std::string>*> signed_members[] = {
      {"id", &query.id}, {"index", &query.index}, {"resource_path", &query.resource_path}};
  for (const auto& [name, value] : signed_members)
    if (*value) text += fmt::format("_{}_{}", name, **value);
  return text;
}

bool fsproxy_signature_valid(const FsProxyQuery& query, std::string_view secret) {
  constexpr std::size_t kMacBytes = 32;
  if (query.xxx.size() != 2 * kMacBytes) return false;
  std::array<unsigned char, kMacBytes> given{};
  for (std::size_t i = 0; i < kMacBytes; ++i) {
    const int high = hex_digit_value(query.xxx[2 * i]);
    const int low = hex_digit_value(query.xxx[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    given[i] = static_cast<unsigned char>(high * 16 + low);
  }
  const std::string text = fsproxy_signed_text(query, secret);
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_length = 0;
  if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac.data(),
           &mac_length) == nullptr ||
      mac_length != kMacBytes)
    return false;
  // Every byte is compared whichever differs, so the time taken tells nothing of the MAC.
  return CRYPTO_memcmp(mac.data(), given.data(), kMacBytes) == 0;
}

}  // namespace tw::features::fsproxy
