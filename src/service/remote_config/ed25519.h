// The Ed25519 check behind every document the program trusts from the network.
//
// `security_verify_ed25519_signature` verifies a base64 signature over raw bytes against a public
// key given as a PEM "PUBLIC KEY" block (or as the base64 of one). Inputs that cannot be read are
// errors; a signature that does not verify is `false`. The signature text is read before the
// key, so a bad signature is reported before a bad key. `remote_config_verify_signature` is the
// wrapper for documents signed with the built-in remote-configuration key: there a signature
// that does not verify is the error "remote-config-signature-invalid". Beyond RFC 8032's
// cofactorless check, keys of small order are refused and a signature whose R is of small order
// does not verify, as the common libraries do it: publisher keys come from outside.
//
//   auto ok = security_verify_ed25519_signature(body, sig_text, PemBytes{pem});
//   TW_TRY(remote_config_verify_signature(body, sig_text, config.signing_key_pem));
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "utils/error.h"

namespace tw::service::remote_config {

struct PemBytes {
  std::string bytes;
};
// Base64 of a PEM text; white space around it is ignored.
struct PemBase64 {
  std::string text;
};
using Ed25519PublicKeySource = std::variant<PemBytes, PemBase64>;

inline constexpr char kSignatureInvalid[] = "remote-config-signature-invalid";
inline constexpr char kPublicKeySmallOrder[] = "public key is of small order";

Result<bool> security_verify_ed25519_signature(std::string_view data,
                                               std::string_view signature_text,
                                               Ed25519PublicKeySource public_key);

Result<> remote_config_verify_signature(std::string_view data, std::string_view signature_text,
                                        std::string_view signing_key_pem);

// The 32-byte encoded point of an Ed25519 "PUBLIC KEY" PEM block, checked to lie on the curve
// and to be canonical; the eight points of small order, in any encoding, are refused with
// "public key is of small order".
Result<std::string> ed25519_public_key_from_pem(std::string_view pem);

}  // namespace tw::service::remote_config
