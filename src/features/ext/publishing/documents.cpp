#include "features/ext/publishing/documents.h"

#include "utils/wire/json5_reader.h"

namespace tw::features::ext::publishing {
namespace {

struct SignaturePart {
  std::optional<std::string> code_signature;
};
constexpr auto wire_description(wire::For<SignaturePart>) {
  using namespace wire;
  return record("ImportManifestExtension", field("codeSignature", &SignaturePart::code_signature));
}

}  // namespace

tw::Result<PublishingRegistry> read_publishing_registry(std::string_view json5_text) {
  return wire::read_json5<PublishingRegistry>(json5_text);
}

tw::Result<ImportManifest> read_import_manifest(std::string_view json_text) {
  return wire::read_json<ImportManifest>(json_text);
}

}  // namespace tw::features::ext::publishing

namespace tw::wire {

using features::ext::publishing::ImportManifestCode;
using features::ext::publishing::SignaturePart;

bool Codec<features::ext::publishing::ImportManifestExtension>::read(Node n, Context& c, T& out) {
  // Flattened members: only the object form exists.
  if (n.kind() != Kind::object) return fail_invalid_type(c, n, "struct ImportManifestExtension");
  SignaturePart signature;
  if (!Codec<SignaturePart>::read(n, c, signature)) return false;
  if (!Codec<ImportManifestCode>::read(n, c, out.code)) return false;
  out.code_signature = std::move(signature.code_signature);
  return true;
}

void Codec<features::ext::publishing::ImportManifestExtension>::write(Writer& w, const T& v) {
  using features::ext::publishing::CodeFromUrl;
  using features::ext::publishing::CodeInline;
  w.begin_object();
  w.key("codeSignature");
  Codec<std::optional<std::string>>::write(w, v.code_signature);
  w.key("type");
  if (const auto* url = std::get_if<CodeFromUrl>(&v.code)) {
    w.string("url");
    w.key("code_url");
    w.string(url->code_url);
  } else {
    w.string("code");
    w.key("code");
    w.string(std::get<CodeInline>(v.code).code);
  }
  w.end_object();
}

}  // namespace tw::wire
