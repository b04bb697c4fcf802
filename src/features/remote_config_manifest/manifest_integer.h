// ManifestInteger<T>: an integer member of the remote configuration manifest (a tool's health-check
// exit code, a default job count). The stored JSON copy holds it strictly: an integer written
// without fraction or exponent, within T's range. The fetched JSON5 text may hold any JSON5
// number: it is taken as a 64-bit float (decimal, hexadecimal of at most 32 bits, Infinity,
// -Infinity, NaN), truncated toward zero and clamped to T's range, NaN giving 0.
//
// Which rules apply is decided by the reading entry point: inside a `Json5ManifestScope` (set by
// the manifest's JSON5 reader for the document it parsed) the JSON5 rules, everywhere else the
// strict ones.
//
//   struct Healthcheck { ManifestInteger<std::int32_t> exit_code; };
//   // JSON5 `exit_code: 1.9` reads as 1, `-1e12` as -2147483648; stored JSON `1.9` fails.
#pragma once

#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <string>

#include "utils/wire/json5_reader.h"
#include "utils/wire/wire.h"

namespace tw::features::remote_config_manifest {

template <class T>
struct ManifestInteger {
  T value{};
  constexpr operator T() const { return value; }
  friend constexpr bool operator==(const ManifestInteger&, const ManifestInteger&) = default;
};

// Marks the JSON5 document being read on this thread for the lifetime of the object.
class Json5ManifestScope {
 public:
  explicit Json5ManifestScope(const wire::Json5Document& doc);
  ~Json5ManifestScope();
  Json5ManifestScope(const Json5ManifestScope&) = delete;
  Json5ManifestScope& operator=(const Json5ManifestScope&) = delete;

  // The document of the innermost scope on this thread, or nullptr.
  static const wire::Json5Document* current();

 private:
  const wire::Json5Document* previous_;
};

namespace internal {

// The JSON5 rule: the number as a 64-bit float, or false after setting the error.
bool read_json5_number(wire::Node n, wire::Context& c, const wire::Json5Document& doc, double& out);

template <class T>
T truncate_and_clamp(double v) {
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  // Compare in double: the limits of 64-bit types are exactly representable as powers of two
  // (max + 1 for the upper bound).
  const double lo = static_cast<double>(std::numeric_limits<T>::min());
  const double hi_excl = std::ldexp(1.0, std::numeric_limits<T>::digits);
  if (t < lo) return std::numeric_limits<T>::min();
  if (t >= hi_excl) return std::numeric_limits<T>::max();
  return static_cast<T>(t);
}

}  // namespace internal

}  // namespace tw::features::remote_config_manifest

template <class T>
struct tw::wire::Codec<tw::features::remote_config_manifest::ManifestInteger<T>> {
  using Value = tw::features::remote_config_manifest::ManifestInteger<T>;
  static bool read(Node n, Context& c, Value& out) {
    namespace m = tw::features::remote_config_manifest;
    if (const wire::Json5Document* doc = m::Json5ManifestScope::current();
        doc && n.source() == Source::json_text) {
      double v = 0;
      if (!m::internal::read_json5_number(n, c, *doc, v)) return false;
      out.value = m::internal::truncate_and_clamp<T>(v);
      return true;
    }
    return Codec<T>::read(n, c, out.value);
  }
  static void write(Writer& w, const Value& v) { Codec<T>::write(w, v.value); }
};
