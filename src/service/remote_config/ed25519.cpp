#include "service/remote_config/ed25519.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include <memory>

#include "utils/base64.h"
#include "utils/utf8.h"

namespace tw::service::remote_config {
namespace {

constexpr std::size_t kSignatureSize = 64;
constexpr std::size_t kPointSize = 32;
// A DER SubjectPublicKeyInfo of id-Ed25519 (1.3.101.112) without parameters is always these 12
// bytes followed by the 32-byte point: DER has one encoding per value, so comparing the prefix
// checks the whole structure.
constexpr std::string_view kSpkiPrefix("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";

struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
Bn bn() {
  return Bn(BN_new());
}

std::string_view trim_line(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  return s;
}

// RFC 8032, 5.1.3: the point decodes when y < p and x^2 = (y^2 - 1) / (d y^2 + 1) has a root
// (x = 0 only with a clear sign bit). OpenSSL's raw-key import does not check this.
Result<> check_point_on_curve(std::string_view point) {
  unsigned char y_bytes[kPointSize];
  std::copy(point.begin(), point.end(), y_bytes);
  const bool sign = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7F;

  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn p = bn(), y = bn(), d = bn(), u = bn(), v = bn(), y2 = bn(), x2 = bn(), e = bn(), t = bn();
  if (!ctx || !p || !y || !d || !u || !v || !y2 || !x2 || !e || !t) return fail("out of memory");
  // p = 2^255 - 19
  BN_one(p.get());
  BN_lshift(p.get(), p.get(), 255);
  BN_sub_word(p.get(), 19);
  BN_lebin2bn(y_bytes, kPointSize, y.get());
  if (BN_cmp(y.get(), p.get()) >= 0) return fail("public key point is not canonical");
  // d = -121665 / 121666 mod p
  Bn num = bn(), den = bn();
  BN_set_word(num.get(), 121665);
  BN_sub(num.get(), p.get(), num.get());
  BN_set_word(den.get(), 121666);
  BN_mod_inverse(den.get(), den.get(), p.get(), ctx.get());
  BN_mod_mul(d.get(), num.get(), den.get(), p.get(), ctx.get());

  BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get());
  BN_mod_sub(u.get(), y2.get(), BN_value_one(), p.get(), ctx.get());
  BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get());
  BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), ctx.get());
  BN_mod_inverse(t.get(), v.get(), p.get(), ctx.get());
  BN_mod_mul(x2.get(), u.get(), t.get(), p.get(), ctx.get());
  if (BN_is_zero(x2.get())) {
    if (sign) return fail("public key is not a point of the curve");
    return {};
  }
  // Euler's criterion: x2 is a square iff x2^((p-1)/2) = 1.
  BN_sub(e.get(), p.get(), BN_value_one());
  BN_rshift1(e.get(), e.get());
  BN_mod_exp(t.get(), x2.get(), e.get(), p.get(), ctx.get());
  if (!BN_is_one(t.get())) return fail("public key is not a point of the curve");
  return {};
}

Result<std::string> pem_text(Ed25519PublicKeySource key) {
  if (auto* b64 = std::get_if<PemBase64>(&key)) {
    auto decoded = strict_base64_decode(trim_unicode_white_space(b64->text));
    if (!decoded)
      return fail(
          std::move(decoded.error()).context("security-public-key-pem-base64-decode-error"));
    if (!is_valid_utf8(*decoded))
      return fail(Error("invalid utf-8").context("security-public-key-pem-utf8-error"));
    return std::move(*decoded);
  }
  auto& bytes = std::get<PemBytes>(key).bytes;
  if (!is_valid_utf8(bytes))
    return fail(Error("invalid utf-8").context("security-public-key-pem-utf8-error"));
  return std::move(bytes);
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

Result<std::string> ed25519_public_key_from_pem(std::string_view pem) {
  // Text before the BEGIN line is allowed (RFC 7468 explanatory text); the block's lines are
  // base64 without inner white space.
  std::string body;
  bool in_block = false;
  bool ended = false;
  std::size_t pos = 0;
  while (pos <= pem.size() && !ended) {
    std::size_t nl = pem.find('\n', pos);
    if (nl == std::string_view::npos) nl = pem.size();
    std::string_view line = trim_line(pem.substr(pos, nl - pos));
    pos = nl + 1;
    if (!in_block) {
      if (line == kBegin) in_block = true;
      continue;
    }
    if (line == kEnd) {
      ended = true;
      break;
    }
    body += line;
  }
  if (!in_block) return fail("no PEM block labelled PUBLIC KEY");
  if (!ended) return fail("PEM block has no END PUBLIC KEY line");
  auto der = strict_base64_decode(body);
  if (!der) return fail(std::move(der.error()).context("PEM block is not base64"));
  if (der->size() != kSpkiPrefix.size() + kPointSize ||
      std::string_view(*der).substr(0, kSpkiPrefix.size()) != kSpkiPrefix) {
    return fail("PEM block is not an Ed25519 SubjectPublicKeyInfo");
  }
  std::string point = der->substr(kSpkiPrefix.size());
  TW_TRY(check_point_on_curve(point));
  return point;
}

Result<bool> security_verify_ed25519_signature(std::string_view data,
                                               std::string_view signature_text,
                                               Ed25519PublicKeySource public_key) {
  auto signature = strict_base64_decode(trim_unicode_white_space(signature_text));
  if (!signature)
    return fail(
        std::move(signature.error()).context("security-ed25519-signature-base64-decode-error"));
  if (signature->size() != kSignatureSize) {
    return fail(Error(fmt::format("invalid signature length {}, expected {}", signature->size(),
                                  kSignatureSize))
                    .context("security-ed25519-signature-parse-error"));
  }
  auto pem = pem_text(std::move(public_key));
  if (!pem)
    return fail(std::move(pem.error()).context("security-ed25519-public-key-pem-utf8-error"));
  auto point = ed25519_public_key_from_pem(*pem);
  if (!point)
    return fail(std::move(point.error()).context("security-ed25519-public-key-parse-error"));

  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(point->data()),
      point->size()));
  if (!key)
    return fail(Error("key import failed").context("security-ed25519-public-key-parse-error"));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return fail("security-ed25519-verify-init-error");
  // OpenSSL follows RFC 8032 5.1.7 without cofactor: S >= L and any mismatch of the encoded R
  // give 0, which is "does not verify", not an error.
  const int rc = EVP_DigestVerify(
      md.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
      reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return rc == 1;
}

Result<> remote_config_verify_signature(std::string_view data, std::string_view signature_text,
                                        std::string_view signing_key_pem) {
  auto verified = security_verify_ed25519_signature(data, signature_text,
                                                    PemBytes{std::string(signing_key_pem)});
  if (!verified) return fail(std::move(verified.error()).context("remote-config-signature-verify"));
  if (!*verified) return fail(kSignatureInvalid);
  return {};
}

}  // namespace tw::service::remote_config
