/*
 * Tests the embedded asset lookup from the bottom up: the raw hash of one path, the slot
 * arithmetic on a hand-made table, then the built table against the front-end folder on disk. The
 * last two tests build tables with a single {0, 0} displacement pair and a single slot. There both
 * remainders are taken modulo 1, so whatever the key hashes to it lands on slot 0, and list order
 * and decoding can be checked without working out hashes.
 */
#include "lib/assets/embedded_assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/file_tree.h"

namespace tw::assets {
namespace {

namespace fs = std::filesystem;
// The expected hash words, pair 45 and slot 33 below were worked out for this key; another key
// needs them worked out anew.
constexpr std::uint64_t kKey = 0xd6a93334aeb97f8dULL;

TEST(SipHashTest, IndexHtmlUnderTheTableKey) {
  const Hash128 h = siphash13_128(0, kKey, "/index.html");
  EXPECT_EQ(h.h1, 0x9cde78dcba90748cULL);
  EXPECT_EQ(h.h2, 0xe8cb41d5ad14e04dULL);
}

// A table shaped like the product's (231 entries, 47 displacement pairs) with only the pair that
// "/index.html" selects filled in: the lookup must pick pair 45 and land on slot 33.
TEST(PerfectHashMapTest, SlotArithmeticOnASyntheticTable) {
  // Traced: g = 0x9cde78dc = 2631825628, and 2631825628 % 47 = 45. With d1 = 1 and d2 = 160 the
  // sum 160 + 3130029196 + 2903826509 wraps to 1738888569, and that % 231 = 33.
  std::vector<Displacement> displacements(47, Displacement{0, 0});
  displacements[45] = {1, 160};
  // The filler slots share a key that is not looked up here, so a lookup landing on one fails the
  // key comparison and gives null.
  std::vector<std::pair<std::string_view, int>> slots(231, {"/elsewhere", 0});
  slots[33] = {"/index.html", 7};
  const PerfectHashMap<int> map{kKey, displacements, slots};

  const SlotHashes s = perfect_hash_split(kKey, "/index.html");
  EXPECT_EQ(s.g % 47, 45u);
  EXPECT_EQ(perfect_hash_slot(kKey, displacements, 231, "/index.html"), 33u);
  ASSERT_NE(map.get("/index.html"), nullptr);
  EXPECT_EQ(*map.get("/index.html"), 7);
  // Not stored: their slots hold other keys, and no second slot is tried.
  for (std::string_view miss : {"/", "/index.htm", "/Index.html", "/INDEX.HTML"})
    EXPECT_EQ(map.get(miss), nullptr) << miss;
  // Without displacement pairs `get` must return before the slot arithmetic, which would otherwise
  // take a remainder by zero.
  EXPECT_EQ((PerfectHashMap<int>{kKey, {}, slots}.get("/index.html")), nullptr);
}

using tw::testing::read_file_bytes;

// Builds the quoted source expression a policy lists for a script. The 32 digest bytes encode to
// 44 base64 characters, and the 64-byte buffer also has room for the terminating NUL, which `n`
// does not count.
std::string csp_sha256(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// Without TW_SOURCE_DIR the folder is looked for under the working directory, so the test then has
// to be started from the source root.
fs::path frontend_dir() {
  const char* src = std::getenv("TW_SOURCE_DIR");
  return fs::path(src ? src : ".") / "frontend";
}

// The generated table against the folder it was built from: every file at its own slot, decoded
// byte for byte, and one script hash per script.
TEST(EmbeddedAssetTableTest, HoldsEveryFrontendFileAndItsScriptHash) {
  const EmbeddedAssetTable& table = embedded_asset_table();
  std::vector<std::string> expected_hashes;
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(frontend_dir())) {
    if (!e.is_regular_file()) continue;
    ++files;
    // Table keys start with a slash and use forward slashes on any platform, hence
    // `generic_string`: frontend/a/b.js is looked up as "/a/b.js".
    const std::string path = "/" + fs::relative(e.path(), frontend_dir()).generic_string();
    const std::string bytes = read_file_bytes(e.path());
    auto decoded = lookup_embedded_asset(path);
    ASSERT_TRUE(decoded) << path;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), bytes) << path;
    const auto ext = e.path().extension();
    if (ext == ".js" || ext == ".mjs") expected_hashes.push_back(csp_sha256(bytes));
  }
  // The loop showed that each file is in the table; equal counts add that the table holds nothing
  // beyond those files.
  EXPECT_EQ(table.asset_map.slot_entries.size(), files);
  // One displacement pair for every five entries, rounded up: 231 files give 235 / 5 = 47 pairs.
  EXPECT_EQ(table.asset_map.displacements.size(), (files + 4) / 5);
  EXPECT_EQ(table.page_hashes.hash_key, table.asset_map.hash_key);

  std::vector<std::string> stored;
  for (const auto& h : table.script_hashes) {
    EXPECT_EQ(h.kind, CspHashKind::kScript);
    // 8 characters of "'sha256-", 44 of base64 and the closing quote make 53.
    EXPECT_EQ(h.hash.size(), 53u);
    stored.emplace_back(h.hash);
  }
  // Folder iteration has no defined order, so both lists are sorted first. Comparing whole vectors
  // still notices a missing, additional or repeated hash.
  std::sort(stored.begin(), stored.end());
  std::sort(expected_hashes.begin(), expected_hashes.end());
  EXPECT_EQ(stored, expected_hashes);

  for (std::string_view miss : {"/", "/index.htm", "/Index.html", "/INDEX.HTML", "index.html"})
    EXPECT_FALSE(lookup_embedded_asset(miss)) << miss;
}

// The script hashes stand in the order b, a on purpose: a lookup that sorted them would fail here.
TEST(EmbeddedAssetTableTest, PageCspListsScriptHashesInStoredOrderThenThePagesOwn) {
  const std::array<CspHash, 2> scripts{
      {{CspHashKind::kScript, "'sha256-b'"}, {CspHashKind::kScript, "'sha256-a'"}}};
  const std::array<CspHash, 1> own{{{CspHashKind::kStyle, "'sha256-own'"}}};
  const std::array<Displacement, 1> one{{{0, 0}}};
  const std::array<std::pair<std::string_view, std::span<const CspHash>>, 1> pages{
      {{"/index.html", own}}};
  // The page map holds spans over `one` and `pages`, so those arrays must outlive the table.
  const EmbeddedAssetTable table{{}, scripts, {kKey, one, pages}};

  auto names = [](const std::vector<CspHash>& v) {
    std::vector<std::string_view> out;
    for (const auto& h : v)
      out.push_back(h.hash);
    return out;
  };
  EXPECT_EQ(names(page_csp_hashes(table, "/index.html")),
            (std::vector<std::string_view>{"'sha256-b'", "'sha256-a'", "'sha256-own'"}));
  // "/compat.html" also lands on slot 0, but the key there is "/index.html", so it gets the script
  // hashes alone.
  EXPECT_EQ(names(page_csp_hashes(table, "/compat.html")),
            (std::vector<std::string_view>{"'sha256-b'", "'sha256-a'"}));
  // The generated pages add nothing of their own.
  const auto& built = embedded_asset_table();
  EXPECT_EQ(page_csp_hashes(built, "/index.html").size(), built.script_hashes.size());
  EXPECT_EQ(page_csp_hashes(built, "/compat.html").size(), built.script_hashes.size());
}

TEST(EmbeddedAssetTableTest, AStoredValueThatIsNotBrotliIsAnsweredWithNothing) {
  static constexpr std::uint8_t kGarbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
  // A valid stream with a stray byte after it, or cut short, is not one complete stream either.
  const auto good = lookup_embedded_asset("/index.html");
  // Stops the test before the pointer from `get` is dereferenced for a path the table might not
  // hold.
  ASSERT_TRUE(good);
  const auto& stored = *embedded_asset_table().asset_map.get("/index.html");
  std::vector<std::uint8_t> trailing(stored.begin(), stored.end());
  trailing.push_back(0x00);
  std::vector<std::uint8_t> truncated(stored.begin(), stored.end() - 1);

  const std::array<Displacement, 1> one{{{0, 0}}};
  for (std::span<const std::uint8_t> value :
       {std::span<const std::uint8_t>(kGarbage), std::span<const std::uint8_t>(trailing),
        std::span<const std::uint8_t>(truncated)}) {
    // The key is stored and found at slot 0, so an empty answer comes from the decoding and not
    // from a missed lookup.
    const std::array<std::pair<std::string_view, std::span<const std::uint8_t>>, 1> slots{
        {{"/bad.js", value}}};
    const EmbeddedAssetTable table{{kKey, one, slots}, {}, {}};
    EXPECT_FALSE(lookup_asset(table, "/bad.js"));
  }
}

}  // namespace
}  // namespace tw::assets
