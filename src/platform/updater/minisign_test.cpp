// The package key: minisign's public-key text read part by part, in agreement with the minisign
// program Debian ships; and whether an updater builds from its settings.
#include "platform/updater/minisign.h"
#include "platform/updater/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/shell/test_support.h"
#include "support/child_process.h"
#include "support/file_tree.h"
#include "support/minisign_key.h"
#include "utils/base64.h"

namespace tw::platform::updater {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using tw::testing::read_file_bytes;

// Runs a program to its end and returns what wait() gives; the tests take 0 as success. With no
// standard input, the program cannot sit waiting for an answer.
int run(std::vector<std::string> args) {
  tw::testing::ChildProcess child({.args = std::move(args), .stdin_null = true});
  return child.wait();
}

// The public-key text with its key line replaced by the base64 of `bytes`.
std::string with_key_bytes(std::string_view bytes) {
  // The id "0" in the comment matches no key; the reader checks only how that line begins, so the
  // rows fail for their bytes and not for the comment.
  return "untrusted comment: minisign public key 0\n" + base64_encode(bytes) + "\n";
}

TEST(MinisignPublicKeyTest, EachPartIsCheckedAndTheKeyIdKept) {
  const auto key = tw::testing::MinisignKey::generate();
  auto read = minisign_read_public_key(key.public_key_text());
  ASSERT_TRUE(read) << read.error().full_text();
  // Compares the raw bytes in stored order, while the next check covers the reversed, printed
  // form.
  EXPECT_EQ(std::string(read->key_id.begin(), read->key_id.end()), key.key_id());
  EXPECT_THAT(key.public_key_text(),
              StartsWith("untrusted comment: minisign public key " + read->key_id_text() + "\n"));

  // The 42 key bytes make exactly 56 base64 characters without padding, so a fixed count takes the
  // key line without its newline.
  const std::string good =
      *strict_base64_decode(key.public_key_text().substr(key.public_key_text().find('\n') + 1, 56));
  struct Row {
    std::string name;
    std::string text;
    std::string reason;
  };
  // Each row breaks one part and names a piece of the expected reason. The "ED" row keeps the
  // length at 42, so it gets past the size check and fails on the algorithm, and 41 and 43 bytes
  // sit on either side of the right length.
  const Row rows[] = {
      {"one line", "untrusted comment: x", "no key line"},
      {"no comment", base64_encode(good) + "\n", "untrusted comment"},
      {"another first line", "comment: x\n" + base64_encode(good) + "\n", "untrusted comment"},
      {"not base64", "untrusted comment: x\nnot base64\n", "not base64"},
      {"\"ED\"", with_key_bytes("ED" + good.substr(2)), "the algorithm is \"ED\""},
      {"41 bytes", with_key_bytes(good.substr(0, 41)), "41 bytes long"},
      {"43 bytes", with_key_bytes(good + "x"), "43 bytes long"},
      {"three lines", "untrusted comment: x\n" + base64_encode(good) + "\nmore\n", "two lines"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto refused = minisign_read_public_key(r.text);
    ASSERT_FALSE(refused);
    // The full text is searched because a reason may lie beneath a context, as the base64 one
    // does.
    EXPECT_THAT(refused.error().full_text(), HasSubstr(r.reason));
  }
}

// Agreement is tested in both directions: our reader on a key the program made, then the program
// on a key and signature we made. Testing our reader only against our signer would miss a mistake
// that both share.
TEST(MinisignPublicKeyTest, TheReaderAndTheSignerAgreeWithTheMinisignProgram) {
  shell::testing::TempXdg xdg;
  const fs::path dir = xdg.data();
  fs::create_directories(dir);

  // A pair made by minisign, without a password.
  ASSERT_EQ(run({"/usr/bin/minisign", "-G", "-W", "-p", (dir / "cli.pub").string(), "-s",
                 (dir / "cli.key").string()}),
            0);
  const std::string cli_text = read_file_bytes(dir / "cli.pub");
  auto cli = minisign_read_public_key(cli_text);
  ASSERT_TRUE(cli) << cli.error().full_text() << "\n" << cli_text;
  // The program wrote the id into its own comment line, which makes this an independent check of
  // the byte order in key_id_text.
  EXPECT_THAT(cli_text, StartsWith("untrusted comment: minisign public key " + cli->key_id_text()));

  // A key of ours, a file our signer signed: minisign accepts it, and refuses a changed file.
  const auto ours = tw::testing::MinisignKey::generate();
  std::ofstream(dir / "ours.pub", std::ios::binary) << ours.public_key_text();
  const std::string package = "the package's bytes\n";
  std::ofstream(dir / "package.zip", std::ios::binary) << package;
  // The name matters: minisign looks for the signature at the package's path with ".minisig"
  // added, as no other path is passed to it.
  std::ofstream(dir / "package.zip.minisig", std::ios::binary)
      << ours.sign_file(package, "timestamp:1700000000\tfile:package.zip");
  const std::vector<std::string> verify = {
      "/usr/bin/minisign",           "-V", "-q", "-p", (dir / "ours.pub").string(), "-m",
      (dir / "package.zip").string()};
  EXPECT_EQ(run(verify), 0);
  // Overwrites the package but leaves the signature file, so only the content differs when the
  // same command runs again.
  std::ofstream(dir / "package.zip", std::ios::binary) << "the package's bytes!\n";
  EXPECT_NE(run(verify), 0);
}

// Signatures come from the real program in both its forms, and each is then altered in one
// respect, so that a refusal can be put down to that change.
TEST(MinisignSignatureTest, APackageVerifiesOnlyAsTheMinisignProgramSignedIt) {
  shell::testing::TempXdg xdg;
  const fs::path dir = xdg.data();
  fs::create_directories(dir);
  const std::string minisign = "/usr/bin/minisign";
  ASSERT_EQ(
      run({minisign, "-G", "-W", "-p", (dir / "k.pub").string(), "-s", (dir / "k.key").string()}),
      0);
  const auto key = *minisign_read_public_key(read_file_bytes(dir / "k.pub"));
  // The space after \x04 is needed to end the escape: a hexadecimal digit in its place would be
  // read as part of it.
  const std::string package = "PK\x03\x04 the package's bytes";
  std::ofstream(dir / "p.zip", std::ios::binary) << package;
  // Both calls write the same p.zip.minisig, so the bytes are read back at once, before the next
  // call replaces them.
  const auto sign = [&](bool legacy) {
    std::vector<std::string> args = {minisign, "-S",
                                     "-s",     (dir / "k.key").string(),
                                     "-t",     "timestamp:1700000000\tfile:p.zip",
                                     "-m",     (dir / "p.zip").string()};
    // Index 2 is just after "-S", so the switch does not come between an option and its value.
    if (legacy) args.insert(args.begin() + 2, "-l");
    EXPECT_EQ(run(args), 0);
    return read_file_bytes(dir / "p.zip.minisig");
  };
  const std::string signature = sign(false);
  const std::string legacy = sign(true);
  std::string changed_comment = signature;
  // "timestamp:" and ten digits are 20 characters. Only the last digit changes, which leaves the
  // package's own signature good and the global one wrong.
  changed_comment.replace(changed_comment.find("timestamp:1700000000"), 20, "timestamp:1700000001");
  std::string changed_package = package;
  // Flips the lowest bit of the last byte, turning "s" (0x73) into "r" (0x72); the length stays
  // the same.
  changed_package.back() ^= 0x01;
  const auto other = tw::testing::MinisignKey::generate();

  struct Row {
    std::string name;
    std::string data;
    std::string value;  // the release document's: base64 of the signature file
    // Points at `key` or `other_key`, which are declared before the rows and so outlive them.
    const MinisignPublicKey* with = nullptr;
    std::optional<std::string> error;
  };
  const auto other_key = *minisign_read_public_key(other.public_key_text());
  // The row with another key's id uses an intact signature and package, so the mismatch must be
  // found from the id alone. The truncated row is cut before encoding: its outer base64 is still
  // good and the fault lies in the lines inside.
  const Row rows[] = {
      {"signed by minisign -S", package, base64_encode(signature), &key, std::nullopt},
      {"one byte changed", changed_package, base64_encode(signature), &key,
       "updater-signature-invalid"},
      {"the trusted comment changed", package, base64_encode(changed_comment), &key,
       "updater-signature-invalid"},
      {"another key's id", package, base64_encode(signature), &other_key,
       "updater-signature-key-id-mismatch"},
      {"a legacy signature", package, base64_encode(legacy), &key, std::nullopt},
      {"our signer's", package, base64_encode(other.sign_file(package)), &other_key, std::nullopt},
      {"truncated", package, base64_encode(signature.substr(0, signature.size() / 2)), &key,
       "updater-signature-invalid"},
      {"not base64", package, "not base64!", &key, "updater-signature-invalid"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto verified = minisign_verify(*r.with, r.data, r.value);
    if (!r.error) {
      EXPECT_TRUE(verified) << verified.error().full_text();
      continue;
    }
    ASSERT_FALSE(verified);
    // message() is compared whole, so it must be the bare code; the detailed reason is kept apart
    // from it.
    EXPECT_EQ(verified.error().message(), *r.error);
  }
}

TEST(UpdaterBuildTest, AnUpdaterNeedsAFetchableEndpointAndAKeyThatReads) {
  // The setting holds the whole two-line key text in base64, so the key bytes are encoded twice:
  // once in their line and once with the text around them.
  const std::string key = base64_encode(tw::testing::MinisignKey::generate().public_key_text());
  const std::string loopback = "http://127.0.0.1:47801/app-updates/windows-linux/latest.json";
  // Undoes both layers to reach the 42 raw bytes, which the "ED" and 41-byte rows then alter and
  // wrap again.
  const std::string good = *strict_base64_decode([&] {
    const std::string text = *strict_base64_decode(key);
    return text.substr(text.find('\n') + 1, 56);
  }());
  struct Row {
    std::string name;
    std::string endpoint;
    std::string key;
    std::optional<std::string> error;  // none: it builds
  };
  // Each refused row spoils either the endpoint or the key and keeps the other good, so the error
  // can only come from the spoiled one.
  const Row rows[] = {
      {"the test build's", loopback, key, std::nullopt},
      {"https", "https://content.example/latest.json", key, std::nullopt},
      {"no key", loopback, "", "updater-public-key-invalid"},
      {"not base64", loopback, "not base64", "updater-public-key-invalid"},
      {"\"ED\"", loopback, base64_encode(with_key_bytes("ED" + good.substr(2))),
       "updater-public-key-invalid"},
      {"41 bytes", loopback, base64_encode(with_key_bytes(good.substr(0, 41))),
       "updater-public-key-invalid"},
      {"no endpoint", "", key, "updater-endpoint-missing"},
      {"plain http elsewhere", "http://example.com/latest.json", key,
       "http-url-refused url=http://example.com/latest.json"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Loopback http is allowed for every row, so the plain http row is refused for its host and
    // not because the switch is off.
    auto built = updater_build({.endpoint = r.endpoint,
                                .public_key = r.key,
                                .current_version = "0.1.0",
                                .allow_loopback_http = true});
    if (!r.error) {
      ASSERT_TRUE(built) << built.error().full_text();
      EXPECT_EQ(built->settings().endpoint, r.endpoint);
      continue;
    }
    ASSERT_FALSE(built);
    // For a refused address the message includes the address itself, so the row spells it out in
    // full.
    EXPECT_EQ(built.error().message(), *r.error);
  }
  // Plain http to loopback only where the settings allow it.
  EXPECT_FALSE(updater_build({.endpoint = loopback, .public_key = key}));
}

}  // namespace
}  // namespace tw::platform::updater
