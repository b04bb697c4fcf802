// Build-time tool: turns the frontend/ folder into the C++ source of the embedded asset table.
//
// Usage: tw_asset_table_gen <frontend-dir> <output.cpp>
// Every regular file becomes one entry keyed by "/" plus its path below the folder, stored as a
// Brotli stream; every ".js" and ".mjs" file adds the SHA-256 hash of its bytes to the script
// hashes; every ".html" page gets an (empty) entry in the page-hash map. Paths are visited in
// sorted order and the hash key is searched from a fixed start, so the same folder always gives
// the same source.
#include "lib/assets/perfect_hash_map.h"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tw::assets::Displacement;

namespace {

constexpr std::uint64_t kFirstHashKey = 0xd6a93334aeb97f8dULL;
constexpr std::size_t kLambda = 5;  // keys per displacement bucket, on average

struct Asset {
  std::string path;
  std::string bytes;
  std::string compressed;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string brotli(const std::string& in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             in.size(), reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    std::cerr << "brotli compression failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

std::string csp_sha256(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

std::uint64_t splitmix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

struct Layout {
  std::vector<Displacement> displacements;
  std::vector<std::size_t> slots;  // slot -> key index
};

// Places every key at its own slot under `hash_key`, largest buckets first, trying displacement
// pairs in order; nothing when some bucket fits nowhere.
std::optional<Layout> try_layout(std::uint64_t hash_key, const std::vector<std::string>& keys) {
  const std::size_t n = keys.size();
  if (n == 0) return Layout{};
  std::vector<tw::assets::SlotHashes> hashes;
  for (const auto& k : keys)
    hashes.push_back(tw::assets::perfect_hash_split(hash_key, k));
  const std::size_t buckets_len = (n + kLambda - 1) / kLambda;
  std::vector<std::vector<std::size_t>> buckets(buckets_len);
  for (std::size_t i = 0; i < n; ++i)
    buckets[hashes[i].g % buckets_len].push_back(i);
  std::vector<std::size_t> order(buckets_len);
  for (std::size_t i = 0; i < buckets_len; ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](auto a, auto b) { return buckets[a].size() > buckets[b].size(); });

  Layout layout{std::vector<Displacement>(buckets_len, {0, 0}),
                std::vector<std::size_t>(n, SIZE_MAX)};
  std::vector<std::uint64_t> tried(n, 0);
  std::uint64_t generation = 0;
  std::vector<std::pair<std::size_t, std::size_t>> placing;
  for (std::size_t b : order) {
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        placing.clear();
        ++generation;
        bool fits = true;
        for (std::size_t key : buckets[b]) {
          const std::size_t slot =
              tw::assets::perfect_hash_displace(hashes[key].f1, hashes[key].f2, d1, d2) % n;
          if (layout.slots[slot] != SIZE_MAX || tried[slot] == generation) {
            fits = false;
            break;
          }
          tried[slot] = generation;
          placing.emplace_back(slot, key);
        }
        if (!fits) continue;
        layout.displacements[b] = {d1, d2};
        for (auto [slot, key] : placing)
          layout.slots[slot] = key;
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return layout;
}

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// C++ has no empty arrays: an empty list becomes an empty span.
bool write_empty(std::ostream& o, const char* type, const char* name, std::size_t size) {
  if (size != 0) return false;
  o << "constexpr std::span<const " << type << "> " << name << "{};\n";
  return true;
}

void write_displacements(std::ostream& o, const char* name, const Layout& l) {
  if (write_empty(o, "Displacement", name, l.displacements.size())) return;
  o << "constexpr Displacement " << name << "[] = {";
  for (const auto& d : l.displacements)
    o << "{" << d.d1 << "u, " << d.d2 << "u}, ";
  o << "};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tw_asset_table_gen <frontend-dir> <output.cpp>\n";
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<Asset> assets;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    Asset a;
    a.path = "/" + fs::relative(e.path(), root).generic_string();
    a.bytes = read_file(e.path());
    a.compressed = brotli(a.bytes);
    assets.push_back(std::move(a));
  }
  std::sort(assets.begin(), assets.end(), [](auto& a, auto& b) { return a.path < b.path; });

  std::vector<std::string> asset_keys, page_keys, script_hashes;
  for (const auto& a : assets) {
    asset_keys.push_back(a.path);
    const std::string ext = fs::path(a.path).extension().string();
    if (ext == ".js" || ext == ".mjs") script_hashes.push_back(csp_sha256(a.bytes));
    if (ext == ".html") page_keys.push_back(a.path);
  }

  // Both maps share one hash key.
  std::uint64_t key = kFirstHashKey, seed = kFirstHashKey;
  std::optional<Layout> asset_layout, page_layout;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    asset_layout = try_layout(key, asset_keys);
    if (asset_layout) page_layout = try_layout(key, page_keys);
    if (asset_layout && page_layout) break;
    key = splitmix64(seed);
  }
  if (!asset_layout || !page_layout) {
    std::cerr << "no perfect-hash layout found\n";
    return 1;
  }

  std::ostringstream o;
  o << "// Generated by tw_asset_table_gen from the frontend/ folder. Do not edit.\n"
       "#include \"lib/assets/embedded_assets.h\"\n\n"
       "namespace tw::assets {\nnamespace {\n\n";
  o << std::hex;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    o << "constexpr std::uint8_t kAsset" << std::dec << i << std::hex << "[] = {";
    for (std::size_t j = 0; j < assets[i].compressed.size(); ++j) {
      if (j % 16 == 0) o << "\n   ";
      o << " 0x" << static_cast<unsigned>(static_cast<unsigned char>(assets[i].compressed[j]))
        << ",";
    }
    o << "\n};\n";
  }
  o << std::dec;
  const std::size_t n = assets.size();
  if (!write_empty(o, "std::pair<std::string_view, std::span<const std::uint8_t>>", "kAssetSlots",
                   n)) {
    o << "\nconstexpr std::pair<std::string_view, std::span<const std::uint8_t>> kAssetSlots[] = "
         "{\n";
    for (std::size_t slot = 0; slot < n; ++slot) {
      const std::size_t k = asset_layout->slots[slot];
      o << "    {" << cpp_string(assets[k].path) << ", kAsset" << k << "},\n";
    }
    o << "};\n";
  }
  write_displacements(o, "kAssetDisplacements", *asset_layout);
  if (!write_empty(o, "CspHash", "kScriptHashes", script_hashes.size())) {
    o << "constexpr CspHash kScriptHashes[] = {\n";
    for (const auto& h : script_hashes)
      o << "    {CspHashKind::kScript, " << cpp_string(h) << "},\n";
    o << "};\n";
  }
  if (!write_empty(o, "std::pair<std::string_view, std::span<const CspHash>>", "kPageSlots",
                   page_keys.size())) {
    o << "constexpr std::pair<std::string_view, std::span<const CspHash>> kPageSlots[] = {\n";
    for (std::size_t slot = 0; slot < page_keys.size(); ++slot)
      o << "    {" << cpp_string(page_keys[page_layout->slots[slot]]) << ", {}},\n";
    o << "};\n";
  }
  write_displacements(o, "kPageDisplacements", *page_layout);
  o << "\nconstexpr std::uint64_t kHashKey = 0x" << std::hex << key << std::dec << "ULL;\n";
  o << "constexpr EmbeddedAssetTable kTable{\n"
       "    {kHashKey, kAssetDisplacements, kAssetSlots},\n"
       "    kScriptHashes,\n"
       "    {kHashKey, kPageDisplacements, kPageSlots},\n"
       "};\n\n}  // namespace\n\n"
       "const EmbeddedAssetTable& embedded_asset_table() { return kTable; }\n\n"
       "}  // namespace tw::assets\n";

  // Write only on change so that a rebuild of the generator does not recompile the table.
  const std::string text = o.str();
  const fs::path out = argv[2];
  if (fs::exists(out) && read_file(out) == text) return 0;
  std::ofstream(out, std::ios::binary) << text;
  return 0;
}
