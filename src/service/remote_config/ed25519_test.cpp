/*
 * Exercises signature checking end to end: keys go in as PEM text and signatures as base64, so
 * each case passes through the readers as well as the curve arithmetic. The tests keep two
 * outcomes apart: input that cannot be read must give an error with a known chain, while a
 * readable signature that does not match must give a successful result holding `false`. Most tests
 * share a fixture with a generated key, a short document and its valid signature, and spoil one
 * input at a time. The forged cases do their own arithmetic on the signature's scalar, because an
 * ordinary signer would not produce such values.
 */
#include "service/remote_config/ed25519.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "support/signing_key.h"

namespace tw::service::remote_config {
namespace {

using tw::testing::base64;
using tw::testing::ed25519_public_pem;
using tw::testing::from_hex;
using tw::testing::SigningKey;

// Known answers tie the check to the standard rather than to the test's own signer, which could
// share a mistake with it.
TEST(Ed25519Test, Rfc8032TestVectors) {
  struct Vector {
    const char* name;
    const char* public_key;
    const char* message;
    const char* signature;
  };
  const Vector vectors[] = {
      {"test 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf"
       "9b"
       "46bd25bf5f0595bbe24655141438e7a100b"},
      {"test 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f"
       "11"
       "d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"test 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984"
       "dc"
       "6594a7c15e9716ed28dc027beceea1ec40a"},
      {"test SHA(abc)", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
       "eebbd454d4423643ce80e2a9ac94fa54ca49f",
       "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c6643"
       "1e"
       "0303dca179c138ac17ad9bef1177331a704"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    const std::string pem = ed25519_public_pem(from_hex(v.public_key));
    const std::string message = from_hex(v.message);
    const std::string signature = base64(from_hex(v.signature));
    auto ok = security_verify_ed25519_signature(message, signature, PemBytes{pem});
    ASSERT_TRUE(ok) << ok.error().full_text();
    EXPECT_TRUE(*ok);
    // One extra byte in the message must change the verdict, not cause an error: the assertion on
    // `changed` shows that a verdict was reached, and `*changed` is the verdict itself.
    auto changed = security_verify_ed25519_signature(message + "\n", signature, PemBytes{pem});
    ASSERT_TRUE(changed);
    EXPECT_FALSE(*changed);
  }
}

// Members are initialised in the order they are declared, so `key_` and `data_` must stay above
// the signature and the PEM text made from them. GoogleTest builds a new fixture for each test, so
// each one gets its own key.
class SignatureCheckTest : public ::testing::Test {
 protected:
  SigningKey key_ = SigningKey::generate();
  std::string data_ = "{\"manifest\": 1}\n";
  std::string signature_ = key_.sign_base64(data_);
  std::string pem_ = key_.public_pem();

  Result<bool> verify(std::string_view signature, Ed25519PublicKeySource key) {
    return security_verify_ed25519_signature(data_, signature, std::move(key));
  }
};

TEST_F(SignatureCheckTest, SignatureTextIsTrimmedOfUnicodeWhiteSpace) {
  // The last entry holds a no-break space and an ideographic space, which take several bytes in
  // UTF-8. A trim that knew only ASCII white space would leave them in place and the base64
  // decoding would fail.
  for (std::string around : {"", "\n", "\r\n", " \t", "\u00A0\u3000"}) {
    auto ok = verify(around + signature_ + around, PemBytes{pem_});
    ASSERT_TRUE(ok) << ok.error().full_text();
    EXPECT_TRUE(*ok);
  }
}

TEST_F(SignatureCheckTest, UnreadableSignatureTexts) {
  const std::string raw = key_.sign(data_);
  struct Case {
    std::string signature;
    std::string outer;
  };
  // The 64 raw bytes encode to 88 characters ending in "==". Dropping one leaves 87, which is
  // broken padding, and a line break in the middle is not trimmed, so both fail in decoding. The
  // 63-byte and 65-byte values are proper base64 and fail only on their length.
  const std::vector<Case> cases = {
      {signature_.substr(0, signature_.size() - 1),
       "security-ed25519-signature-base64-decode-error"},
      {signature_.substr(0, 40) + "\n" + signature_.substr(40),
       "security-ed25519-signature-base64-decode-error"},
      {base64(raw.substr(0, 63)), "security-ed25519-signature-parse-error"},
      {base64(raw + "x"), "security-ed25519-signature-parse-error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signature);
    auto r = verify(c.signature, PemBytes{pem_});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.outer);
    // The chain is the outer key plus one underlying cause, whose wording is left open here.
    EXPECT_EQ(r.error().chain().size(), 2u);
  }
}

TEST_F(SignatureCheckTest, SignatureThatDoesNotVerifyIsFalseAndInvalidThroughTheWrapper) {
  auto other = security_verify_ed25519_signature(data_ + "\n", signature_, PemBytes{pem_});
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);

  EXPECT_TRUE(remote_config_verify_signature(data_, signature_, pem_));
  auto wrapped = remote_config_verify_signature(data_ + "\n", signature_, pem_);
  ASSERT_FALSE(wrapped);
  // The whole chain is compared, so a plain mismatch must arrive without any outer context, unlike
  // the unreadable signature below, which is wrapped in a further key.
  EXPECT_EQ(wrapped.error().chain(), std::vector<std::string>{"remote-config-signature-invalid"});

  auto unreadable = remote_config_verify_signature(data_, "!", pem_);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().chain()[0], "remote-config-signature-verify");
  EXPECT_EQ(unreadable.error().chain()[1], "security-ed25519-signature-base64-decode-error");
}

// Adding L to S leaves [S]B unchanged, because [L]B is the neutral point. The altered signature
// therefore still satisfies the curve equation, and only a check that S is below L turns it down.
TEST_F(SignatureCheckTest, ScalarAtOrAboveTheGroupOrderIsFalse) {
  // L = 2^252 + 27742317777372353535851937790883648493, little-endian.
  const std::string order =
      from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  std::string raw = key_.sign(data_);
  unsigned carry = 0;
  // S is the second half of the signature, in little-endian order, so the addition starts at byte
  // 32 and carries upwards. For example, 0xed + 0x20 = 0x10d stores 0x0d and carries 1. The casts
  // to `unsigned char` keep bytes from 0x80 up from being added as negative numbers.
  for (int i = 0; i < 32; ++i) {
    unsigned sum =
        static_cast<unsigned char>(raw[32 + i]) + static_cast<unsigned char>(order[i]) + carry;
    raw[32 + i] = static_cast<char>(sum & 0xFF);
    carry = sum >> 8;
  }
  // S starts below L, so the sum is below 2L, roughly 2^253, and fits in the 32 bytes.
  ASSERT_EQ(carry, 0u);
  auto r = verify(base64(raw), PemBytes{pem_});
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_FALSE(*r);
}

// The eight points of small order, and non-canonical encodings of them (y >= p, or x = 0 with
// the sign bit set). With the neutral point as key, R = neutral point and S = 0 would verify for
// every text under the cofactorless equation.
TEST_F(SignatureCheckTest, SmallOrderKeysAreRefusedInEveryEncoding) {
  // Each string is y in little-endian order with the sign of x in the top bit of the last byte,
  // which is why pairs such as ...05 and ...85 differ only in that bit.
  const char* encodings[] = {
      "0100000000000000000000000000000000000000000000000000000000000000",  // order 1
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
      "0000000000000000000000000000000000000000000000000000000000000000",  // order 4
      "0000000000000000000000000000000000000000000000000000000000000080",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",  // order 8
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
      "0100000000000000000000000000000000000000000000000000000000000080",  // x = 0, sign set
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p + 1
  };
  for (const char* hex : encodings) {
    SCOPED_TRACE(hex);
    const std::string point = from_hex(hex);
    const std::string pem = ed25519_public_pem(point);
    auto read = ed25519_public_key_from_pem(pem);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "public key is of small order");
    // The signature has the right length and can be read, so the failure has to come from the key,
    // and it must be an error rather than `false`.
    auto r = verify(base64(point + std::string(32, '\0')), PemBytes{pem});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(),
              (std::vector<std::string>{"security-ed25519-public-key-parse-error",
                                        "public key is of small order"}));
  }
}

// A signer who knows the key's secret scalar a makes R the neutral point and S = k a (mod L):
// [S]B = R + [k]A holds, so the cofactorless equation alone accepts it.
TEST_F(SignatureCheckTest, ASignatureWhoseRIsOfSmallOrderDoesNotVerify) {
  // The seed is fixed because the test needs the secret scalar itself, which is derived from it
  // below.
  const std::string seed =
      from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const SigningKey key = SigningKey::from_secret(seed);
  auto sha512 = [](std::string_view bytes) {
    unsigned char out[64];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &n, EVP_sha512(), nullptr);
    return std::string(reinterpret_cast<char*>(out), n);
  };
  auto little_endian = [](std::string_view bytes) {
    return BN_lebin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<int>(bytes.size()), nullptr);
  };
  std::string scalar = sha512(seed).substr(0, 32);
  // Ed25519 clamps the lower half of the seed's hash: the low three bits are cleared, then the top
  // bit is cleared and the one below it set. A last byte of 0x00 becomes 0x40 and 0xFF becomes
  // 0x7F.
  scalar[0] = static_cast<char>(scalar[0] & 248);
  scalar[31] = static_cast<char>((scalar[31] & 127) | 64);
  std::string neutral(32, '\0');
  neutral[0] = 1;
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* order =
      little_endian(from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010"));
  BIGNUM* a = little_endian(scalar);
  // k is the hash of R, the public key and the message, in that order. It is 64 bytes long and not
  // yet reduced; the modular multiplication below takes care of that.
  BIGNUM* k = little_endian(sha512(neutral + key.public_raw() + data_));
  BIGNUM* s = BN_new();
  BN_mod_mul(s, k, a, order, ctx);
  unsigned char s_bytes[32];
  // Padding to 32 bytes keeps the signature at 64 bytes even when s has leading zeros.
  BN_bn2lebinpad(s, s_bytes, 32);
  for (BIGNUM* b : {order, a, k, s})
    BN_free(b);
  BN_CTX_free(ctx);

  const std::string forged = neutral + std::string(reinterpret_cast<char*>(s_bytes), 32);
  // s is already reduced modulo L, so the range check on S passes and the refusal has to come from
  // R.
  auto r = verify(base64(forged), PemBytes{key.public_pem()});
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_FALSE(*r);
  // The same key's own signatures still verify.
  auto own = verify(key.sign_base64(data_), PemBytes{key.public_pem()});
  ASSERT_TRUE(own);
  EXPECT_TRUE(*own);
}

TEST_F(SignatureCheckTest, UnreadableKeys) {
  std::string off_curve(32, '\0');
  off_curve[0] = 2;  // y = 2 has no x on the curve
  std::string not_canonical(32, '\xFF');
  not_canonical[31] = '\x7F';  // y = 2^255 - 1 >= p
  std::string zero_x_negative(32, '\0');
  zero_x_negative[0] = 1;
  zero_x_negative[31] = '\x80';

  // The size argument is variadic and read as `size_t`, so a plain `int` would not do. The result
  // is a well-formed "PUBLIC KEY" block of the wrong algorithm.
  EVP_PKEY* rsa = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(1024));
  ASSERT_NE(rsa, nullptr);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, rsa);
  char* text = nullptr;
  long len = BIO_get_mem_data(bio, &text);
  // `text` points into memory owned by the BIO, so it is copied before the BIO is freed.
  const std::string rsa_pem(text, static_cast<std::size_t>(len));
  BIO_free(bio);
  EVP_PKEY_free(rsa);

  std::string private_label = pem_;
  // Both the BEGIN and the END line are changed, so they still agree and the label alone is wrong.
  // The loop ends because "PRIVATE" does not contain "PUBLIC".
  for (auto at = private_label.find("PUBLIC"); at != std::string::npos;
       at = private_label.find("PUBLIC"))
    private_label.replace(at, 6, "PRIVATE");

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"private label", private_label},
      {"rsa key", rsa_pem},
      {"off curve", ed25519_public_pem(off_curve)},
      {"y not canonical", ed25519_public_pem(not_canonical)},
      {"x zero with sign", ed25519_public_pem(zero_x_negative)},
      {"not pem", "hello"},
      {"no end line", pem_.substr(0, pem_.find("-----END"))},
  };
  for (const auto& [name, pem] : cases) {
    SCOPED_TRACE(name);
    auto r = verify(signature_, PemBytes{pem});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "security-ed25519-public-key-parse-error");
    EXPECT_EQ(r.error().chain().size(), 2u) << r.error().full_text();
  }
}

TEST_F(SignatureCheckTest, PemTextAroundTheBlockAndCrLfLinesAreAccepted) {
  std::string crlf;
  for (char c : pem_) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  for (const std::string& pem : {"Key of the test\n" + pem_, crlf}) {
    auto r = verify(signature_, PemBytes{pem});
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_TRUE(*r);
  }
}

TEST_F(SignatureCheckTest, PemBase64KeyForm) {
  auto ok = verify(signature_, PemBase64{" \n" + base64(pem_) + "\r\n"});
  ASSERT_TRUE(ok) << ok.error().full_text();
  EXPECT_TRUE(*ok);

  auto not_base64 = verify(signature_, PemBase64{"@@@@"});
  ASSERT_FALSE(not_base64);
  ASSERT_EQ(not_base64.error().chain().size(), 3u);
  EXPECT_EQ(not_base64.error().chain()[0], "security-ed25519-public-key-pem-utf8-error");
  EXPECT_EQ(not_base64.error().chain()[1], "security-public-key-pem-base64-decode-error");

  // This is valid base64, so it gets past decoding; the byte 0xFF can never occur in UTF-8, so the
  // next step fails.
  auto not_utf8 = verify(signature_, PemBase64{base64("\xFF\xFE pem")});
  ASSERT_FALSE(not_utf8);
  ASSERT_EQ(not_utf8.error().chain().size(), 3u);
  EXPECT_EQ(not_utf8.error().chain()[0], "security-ed25519-public-key-pem-utf8-error");
  EXPECT_EQ(not_utf8.error().chain()[1], "security-public-key-pem-utf8-error");

  // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte.
  auto bytes_not_utf8 = verify(signature_, PemBytes{"\xC3\x28"});
  ASSERT_FALSE(bytes_not_utf8);
  ASSERT_EQ(bytes_not_utf8.error().chain().size(), 3u);
  EXPECT_EQ(bytes_not_utf8.error().chain()[1], "security-public-key-pem-utf8-error");
}

// Both inputs are bad on their own, so the message shows which one was read first.
TEST_F(SignatureCheckTest, BadSignatureIsReportedBeforeBadKey) {
  auto r = verify("not base64!", PemBytes{"\xFF"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "security-ed25519-signature-base64-decode-error");
}

}  // namespace
}  // namespace tw::service::remote_config
