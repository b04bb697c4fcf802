#include "lib/assets/siphash.h"

#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace tw::assets {
namespace {

// Fetched once: the asset lookup hashes on every request, and fetching a MAC walks the provider
// tables.
EVP_MAC* siphash_mac() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  return mac;
}

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// The default provider always offers SipHash with free round counts; a library without it cannot
// find a single embedded asset, so the hash has no failure a caller could handle.
void require(bool ok) {
  if (!ok) std::abort();
}

// The key is k0 then k1, each little-endian; the output words are read the same way.
template <std::size_t N>
std::array<unsigned char, N> siphash(unsigned c, unsigned d, std::uint64_t k0, std::uint64_t k1,
                                     std::string_view data) {
  std::array<unsigned char, 16> key{};
  for (int i = 0; i < 8; ++i) {
    key[i] = static_cast<unsigned char>(k0 >> (8 * i));
    key[8 + i] = static_cast<unsigned char>(k1 >> (8 * i));
  }
  EVP_MAC* mac = siphash_mac();
  require(mac != nullptr);
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac));
  require(ctx != nullptr);
  std::size_t size = N;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t("size", &size), OSSL_PARAM_construct_uint("c-rounds", &c),
      OSSL_PARAM_construct_uint("d-rounds", &d), OSSL_PARAM_construct_end()};
  require(EVP_MAC_init(ctx.get(), key.data(), key.size(), params) == 1);
  require(EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()),
                         data.size()) == 1);
  std::array<unsigned char, N> out{};
  std::size_t written = 0;
  require(EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) == 1 && written == N);
  return out;
}

std::uint64_t load_le(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i)
    v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  const auto out = siphash<16>(1, 3, k0, k1, data);
  return {load_le(out.data()), load_le(out.data() + 8)};
}

std::uint64_t siphash_64(int c, int d, std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  const auto out = siphash<8>(static_cast<unsigned>(c), static_cast<unsigned>(d), k0, k1, data);
  return load_le(out.data());
}

}  // namespace tw::assets
