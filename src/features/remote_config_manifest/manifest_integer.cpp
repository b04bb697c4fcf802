/*
 * Keeps track of the JSON5 document being read on each thread and applies the JSON5 number rules
 * to single nodes. The integer codec asks for the current document and, when there is one, passes
 * it here to learn how a number was spelled.
 */
#include "features/remote_config_manifest/manifest_integer.h"

namespace tw::features::remote_config_manifest {
namespace {

// Per thread, so a JSON5 read on one thread does not change the rules for a read on another.
thread_local const wire::Json5Document* g_current = nullptr;

}  // namespace

Json5ManifestScope::Json5ManifestScope(const wire::Json5Document& doc) : previous_(g_current) {
  g_current = &doc;
}
Json5ManifestScope::~Json5ManifestScope() {
  // Putting back the previous document lets scopes nest, provided they end in reverse order.
  g_current = previous_;
}
const wire::Json5Document* Json5ManifestScope::current() {
  return g_current;
}

namespace internal {

bool read_json5_number(wire::Node n, wire::Context& c, const wire::Json5Document& doc,
                       double& out) {
  using wire::Kind;
  const Kind kind = n.kind();
  if (kind != Kind::unsigned_integer && kind != Kind::signed_integer && kind != Kind::floating)
    return wire::fail_invalid_type(c, n, "a JSON5 number");
  const std::size_t index = n.document_index();
  if (index < doc.numbers.size() && doc.numbers[index].syntax == wire::NumberSyntax::hexadecimal) {
    // The sign is dropped in unsigned arithmetic: -255 gives 255, and even the lowest 64-bit value
    // does not overflow.
    const std::uint64_t magnitude = kind == Kind::unsigned_integer ? n.u64()
                                    : kind == Kind::signed_integer
                                        ? 0 - static_cast<std::uint64_t>(n.i64())
                                        : 0;
    // 0xFFFFFFFF passes and 0x100000000 fails, with either sign.
    if (magnitude > 0xFFFFFFFFu) {
      return wire::fail_invalid_value(
          c, "hexadecimal `" + std::string(doc.literal(doc.numbers[index])) + "`",
          "a hexadecimal number of at most 32 bits");
    }
  }
  switch (kind) {
    case Kind::unsigned_integer:
      out = static_cast<double>(n.u64());
      break;
    case Kind::signed_integer:
      out = static_cast<double>(n.i64());
      break;
    default:
      out = n.f64();
      break;
  }
  return true;
}

}  // namespace internal
}  // namespace tw::features::remote_config_manifest
