/*
 * Aborts when an input breaks a promise of the URL reader or the link grammar.
 */
#include "features/deeplinks/fuzz.h"

#include <cstdlib>
#include <string_view>

#include "features/deeplinks/parse.h"

namespace tw::features::deeplinks {

void deeplinks_fuzz_one(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = parse_url(text);
  if (!url) {
    if (url.error().message().empty()) std::abort();
    return;
  }
  // Equality is checked as well as success, since a serialisation could read back as a different
  // URL.
  auto again = parse_url(url->serialisation);
  if (!again || *again != *url) std::abort();
  auto parsed = deeplinks_parse(*url);
  // An action and an empty result both pass; only failures must carry a known prefix.
  if (!parsed && !parsed.error().message().starts_with("deeplink") &&
      !parsed.error().message().starts_with("missing-"))
    std::abort();
}

}  // namespace tw::features::deeplinks
