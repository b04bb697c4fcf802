/*
 * Reads a minisign public key and checks a package against a minisign signature file.
 * minisign_read_public_key turns the two-line text into a key id and key bytes, and
 * minisign_verify takes that key, unpacks the signature file line by line, compares key ids and
 * then checks two Ed25519 signatures through verify(). Failures in that second step carry the code
 * kSignatureInvalid with the reason beneath it, except for a key id mismatch, which has a code of
 * its own.
 */
#include "platform/updater/minisign.h"

#include <fmt/format.h>

#include <algorithm>

#include <openssl/evp.h>

#include <vector>

#include "service/remote_config/ed25519.h"
#include "utils/base64.h"

namespace tw::platform::updater {

std::string MinisignPublicKey::key_id_text() const {
  std::string out;
  // The bytes run from last to first because the id is a little-endian number: an id stored as 4F
  // 2B ... 9B prints as "9B...2B4F". For an all-zero id the search below finds nothing, and the
  // min keeps one "0".
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it)
    out += fmt::format("{:02X}", *it);
  // minisign prints the id as a number: no leading zeros.
  out.erase(0, std::min(out.find_first_not_of('0'), out.size() - 1));
  return out;
}

Result<MinisignPublicKey> minisign_read_public_key(std::string_view text) {
  constexpr std::string_view kComment = "untrusted comment:";
  const auto end_of_comment = text.find('\n');
  if (end_of_comment == std::string_view::npos) return fail("no key line after the comment");
  std::string_view comment = text.substr(0, end_of_comment);
  if (!comment.starts_with(kComment))
    return fail("the first line does not begin with \"untrusted comment:\"");
  std::string_view line = text.substr(end_of_comment + 1);
  // The final newline is optional and a CRLF ending is accepted; a newline still left after this
  // means a third line.
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.find('\n') != std::string_view::npos) return fail("more than two lines");
  auto bytes = strict_base64_decode(line);
  if (!bytes) return fail(std::move(bytes).error().context("the key line is not base64"));
  MinisignPublicKey key;
  // 2 + 8 + 32 = 42 bytes. Checking the length first keeps the fixed offsets of the copies below
  // in range: the id at 2, the key at 10.
  if (bytes->size() != 2 + key.key_id.size() + key.key.size())
    return fail(fmt::format("the key is {} bytes long, not 42", bytes->size()));
  if (bytes->compare(0, 2, "Ed") != 0)
    return fail(fmt::format("the algorithm is \"{}\", not \"Ed\"", bytes->substr(0, 2)));
  std::copy_n(bytes->data() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(bytes->data() + 2 + key.key_id.size(), key.key.size(), key.key.begin());
  return key;
}

namespace {

constexpr char kSignatureInvalid[] = "updater-signature-invalid";

Error invalid(std::string reason) {
  return Error(std::move(reason)).context(kSignatureInvalid);
}

// The views point into `text`, which must outlive them. A final newline adds no empty line, so
// "a\nb\n" gives two, while an empty line in the middle is kept and later lines hold their index.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

Result<std::string> blake2b512(std::string_view data) {
  std::string out(64, '\0');
  unsigned int len = 64;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len,
                 EVP_blake2b512(), nullptr) != 1)
    return fail("BLAKE2b-512 failed");
  return out;
}

// The key as the PEM block the program's Ed25519 check reads.
service::remote_config::PemBytes pem_of(const MinisignPublicKey& key) {
  // The length 12 is given because the prefix ends in a zero byte, which a plain C string would
  // lose.
  const std::string spki = std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12) +
                           std::string(key.key.begin(), key.key.end());
  return {"-----BEGIN PUBLIC KEY-----\n" + base64_encode(spki) + "\n-----END PUBLIC KEY-----\n"};
}

Result<void> verify(const MinisignPublicKey& key, std::string_view data, std::string_view signature,
                    std::string_view what) {
  auto ok = service::remote_config::security_verify_ed25519_signature(
      data, base64_encode(signature), pem_of(key));
  // A check that could not be carried out is refused just like a signature that does not match.
  if (!ok) return fail(invalid(std::move(ok).error().message()));
  if (!*ok) return fail(invalid(fmt::format("the {} does not verify", what)));
  return {};
}

}  // namespace

Result<void> minisign_verify(const MinisignPublicKey& key, std::string_view data,
                             std::string_view signature_base64) {
  // Must stay alive to the end of the function, since `lines` and `trusted` are views into it.
  auto file = strict_base64_decode(signature_base64);
  if (!file) return fail(invalid("the signature is not base64"));
  const auto lines = lines_of(*file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(kTrusted))
    return fail(invalid("not a minisign signature file"));
  auto signature_line = strict_base64_decode(lines[1]);
  auto global = strict_base64_decode(lines[3]);
  // The sizes, 74 and 64 bytes, are settled here so that the substr and compare calls below stay
  // in range.
  if (!signature_line || signature_line->size() != 2 + 8 + 64 || !global || global->size() != 64)
    return fail(invalid("a signature line does not read"));
  const std::string_view algorithm = std::string_view(*signature_line).substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed")
    return fail(invalid(fmt::format("unknown algorithm \"{}\"", algorithm)));
  // Compared before any signature is checked, so a package signed with another key is reported as
  // that and not as a damaged one.
  if (signature_line->compare(2, 8, std::string(key.key_id.begin(), key.key_id.end())) != 0)
    return fail("updater-signature-key-id-mismatch");
  const std::string signature = signature_line->substr(10);
  // "ED" signs the 64-byte digest of the data, "Ed" the data itself.
  const std::string message = algorithm == "ED" ? TW_TRY(blake2b512(data)) : std::string(data);
  TW_TRY(verify(key, message, signature, "signature"));
  const std::string_view trusted = lines[2].substr(kTrusted.size());
  // This ties the trusted comment to the signature: changing its text leaves the first check
  // passing and fails here. The untrusted comment is covered by neither signature.
  TW_TRY(verify(key, signature + std::string(trusted), *global, "global signature"));
  return {};
}

}  // namespace tw::platform::updater
