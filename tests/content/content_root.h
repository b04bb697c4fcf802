// Test support: the content root that content-builder writes from the repository's content/
// folder, made in a test's folder with a signing key made for it, and the tools of that root
// unpacked the way the program unpacks them.
//
//   auto built = TW_TRY(build_content_root(dir));           // dir/root, dir/signing_key.pem
//   auto tools = TW_TRY(unpack_tools(built, dir / "tools"));  // {"ffmpeg": ".../bin/ffmpeg", ...}
//   auto manifest = TW_TRY(built_manifest(built));
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "features/remote_config_manifest/manifest.h"
#include "utils/error.h"

namespace tw::testing::content {

// The base URLs the test roots are built for.
inline constexpr char kContentUrl[] = "http://127.0.0.1:47801";
inline constexpr char kReleasesUrl[] = "http://127.0.0.1:47802";

// The names of the predefined extensions, as their folders and their modules name them.
inline constexpr const char* kExtensionNames[] = {"video-optimizer", "gif-optimizer",
                                                  "images-optimizer", "pdf-optimizer"};

struct BuiltContent {
  std::filesystem::path root;
  std::filesystem::path signing_key;  // PKCS#8 PEM, mode 0600
  std::string public_pem;
};

// The SQLCipher source package the build compiles, whose licence file the builder publishes.
std::filesystem::path sqlcipher_source();

// An Ed25519 key pair: the private key written to `path`, the public key's PEM text answered.
Result<std::string> write_signing_key(const std::filesystem::path& path);

// Builds `dir`/root from the source tree's content/ with a key made for it in `dir`.
Result<BuiltContent> build_content_root(const std::filesystem::path& dir);

std::string read_file(const std::filesystem::path& path);

// The root's manifest, read by the program's reader.
Result<features::remote_config_manifest::RemoteConfigManifest> built_manifest(
    const BuiltContent& built);

// The module text of one predefined extension of the root.
std::string built_module(const BuiltContent& built, std::string_view extension_name);

// Each linux-x64 tool's archive unpacked by the program's unzip into `dir`/{name}; tool name to
// its executable's path.
Result<std::map<std::string, std::string>> unpack_tools(const BuiltContent& built,
                                                        const std::filesystem::path& dir);

}  // namespace tw::testing::content
