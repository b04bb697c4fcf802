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

// Arithmetic modulo p = 2^255 - 19 on the curve -x^2 + y^2 = 1 + d x^2 y^2, just enough to
// decode a point's y and tell its order. OpenSSL's raw-key import checks neither.
class Curve {
 public:
  Curve() : ctx_(BN_CTX_new()) {
    ok_ = ctx_ && p_ && d_;
    if (!ok_) return;
    BN_one(p_.get());
    BN_lshift(p_.get(), p_.get(), 255);
    BN_sub_word(p_.get(), 19);
    // d = -121665 / 121666
    Bn num = bn(), den = bn();
    ok_ = num && den;
    if (!ok_) return;
    BN_set_word(num.get(), 121665);
    BN_sub(num.get(), p_.get(), num.get());
    BN_set_word(den.get(), 121666);
    ok_ = BN_mod_inverse(den.get(), den.get(), p_.get(), ctx_.get()) != nullptr &&
          BN_mod_mul(d_.get(), num.get(), den.get(), p_.get(), ctx_.get()) == 1;
  }
  bool ok() const { return ok_; }
  const BIGNUM* p() const { return p_.get(); }

  Bn reduced(const BIGNUM* y) {
    Bn r = bn();
    if (!r || BN_nnmod(r.get(), y, p(), ctx()) != 1) return nullptr;
    return r;
  }

  // x^2 = (y^2 - 1) / (d y^2 + 1) for the point with this y.
  Bn x_squared(const BIGNUM* y) {
    Bn y2 = bn(), u = bn(), v = bn(), x2 = bn();
    if (!y2 || !u || !v || !x2) return nullptr;
    BN_mod_sqr(y2.get(), y, p(), ctx());
    BN_mod_sub(u.get(), y2.get(), BN_value_one(), p(), ctx());
    BN_mod_mul(v.get(), d_.get(), y2.get(), p(), ctx());
    BN_mod_add(v.get(), v.get(), BN_value_one(), p(), ctx());
    if (!BN_mod_inverse(v.get(), v.get(), p(), ctx())) return nullptr;
    BN_mod_mul(x2.get(), u.get(), v.get(), p(), ctx());
    return x2;
  }

  // Euler's criterion: a non-zero x2 is a square iff x2^((p-1)/2) = 1.
  bool is_square(const BIGNUM* x2) {
    if (BN_is_zero(x2)) return true;
    Bn e = bn(), t = bn();
    if (!e || !t) return false;
    BN_sub(e.get(), p(), BN_value_one());
    BN_rshift1(e.get(), e.get());
    BN_mod_exp(t.get(), x2, e.get(), p(), ctx());
    return BN_is_one(t.get());
  }

  // Whether [8]P is the neutral point (0, 1): the eight points of small order. Doubling needs
  // only x^2 and y: x' = 2xy / (1 + t), y' = (y^2 + x^2) / (1 - t) with t = d x^2 y^2, so
  // x'^2 = 4 x^2 y^2 / (1 + t)^2. The sign of x plays no part, so both points of a y agree.
  bool has_small_order(const BIGNUM* x2_in, const BIGNUM* y_in) {
    Bn x2(BN_dup(x2_in)), y(BN_dup(y_in)), y2 = bn(), t = bn(), a = bn(), b = bn();
    if (!x2 || !y || !y2 || !t || !a || !b) return false;
    for (int doubling = 0; doubling < 3; ++doubling) {
      BN_mod_sqr(y2.get(), y.get(), p(), ctx());
      BN_mod_mul(t.get(), d_.get(), x2.get(), p(), ctx());
      BN_mod_mul(t.get(), t.get(), y2.get(), p(), ctx());
      // y' = (y^2 + x^2) / (1 - t)
      BN_mod_sub(b.get(), BN_value_one(), t.get(), p(), ctx());
      if (!BN_mod_inverse(b.get(), b.get(), p(), ctx())) return false;
      BN_mod_add(a.get(), y2.get(), x2.get(), p(), ctx());
      BN_mod_mul(y.get(), a.get(), b.get(), p(), ctx());
      // x'^2 = 4 x^2 y^2 / (1 + t)^2
      BN_mod_add(b.get(), BN_value_one(), t.get(), p(), ctx());
      BN_mod_sqr(b.get(), b.get(), p(), ctx());
      if (!BN_mod_inverse(b.get(), b.get(), p(), ctx())) return false;
      BN_mod_mul(a.get(), x2.get(), y2.get(), p(), ctx());
      BN_mod_lshift_quick(a.get(), a.get(), 2, p());
      BN_mod_mul(x2.get(), a.get(), b.get(), p(), ctx());
    }
    return BN_is_zero(x2.get()) && BN_is_one(y.get());
  }

 private:
  BN_CTX* ctx() { return ctx_.get(); }
  std::unique_ptr<BN_CTX, BnCtxFree> ctx_;
  Bn p_ = bn(), d_ = bn();
  bool ok_ = false;
};

// The y of a 32-byte encoding (the sign bit of x cleared), as read, not reduced modulo p.
Bn encoded_y(std::string_view point) {
  unsigned char y_bytes[kPointSize];
  std::copy(point.begin(), point.end(), y_bytes);
  y_bytes[31] &= 0x7F;
  Bn y = bn();
  if (y) BN_lebin2bn(y_bytes, kPointSize, y.get());
  return y;
}

// RFC 8032, 5.1.3: the point decodes when y < p and x^2 = (y^2 - 1) / (d y^2 + 1) has a root
// (x = 0 only with a clear sign bit). On top of that, the standard safe form refuses the points
// of small order, also when written in a non-canonical way (y >= p, or x = 0 with the sign bit
// set, which only y = 1 and y = -1 have): with such a key, one signature verifies for every text.
Result<> check_public_key_point(std::string_view point) {
  Curve curve;
  Bn y = encoded_y(point);
  Bn reduced = curve.ok() && y ? curve.reduced(y.get()) : nullptr;
  Bn x2 = reduced ? curve.x_squared(reduced.get()) : nullptr;
  if (!x2) return fail("out of memory");
  const bool on_curve = curve.is_square(x2.get());
  if (on_curve && curve.has_small_order(x2.get(), reduced.get())) {
    return fail(kPublicKeySmallOrder);
  }
  if (BN_cmp(y.get(), curve.p()) >= 0) return fail("public key point is not canonical");
  if (!on_curve) return fail("public key is not a point of the curve");
  return {};
}

// A signature whose R is a point of small order proves nothing about the key's secret.
bool r_has_small_order(std::string_view r) {
  Curve curve;
  Bn y = encoded_y(r);
  Bn reduced = curve.ok() && y ? curve.reduced(y.get()) : nullptr;
  Bn x2 = reduced ? curve.x_squared(reduced.get()) : nullptr;
  return x2 && curve.has_small_order(x2.get(), reduced.get());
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
  TW_TRY(check_public_key_point(point));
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

  if (r_has_small_order(std::string_view(*signature).substr(0, kPointSize))) return false;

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
