/*
 * Builds a signed content root for tests and reads it back. `build_content_root` writes a new key
 * first, then runs the content builder with it, and the `BuiltContent` it returns is what the
 * readers and `unpack_tools` work from. The tools are found through the built manifest, so
 * unpacking checks that manifest and archives agree. Failures of the key, the builder, the
 * manifest and the unzip come back as a `Result`.
 */
#include "content/content_root.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "content-builder/content_builder.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "service/archiver/archiver.h"
#include "support/file_tree.h"
#include "support/test_paths.h"

namespace tw::testing::content {

namespace fs = std::filesystem;
namespace builder = tools::content_builder;

namespace {

std::string bio_text(BIO* bio) {
  // The BIO keeps ownership of these bytes, so they are copied out before it is freed; the length
  // comes from the BIO, not from a terminating zero.
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Stands in where the unzip wants a receiver for its events; it drops them, and `emit` finishes
// without suspending.
class IgnoredEvents final : public service::archiver::ArchiveEventSink {
 public:
  boost::asio::awaitable<void> emit(service::archiver::ArchiveEvent) override { co_return; }
  void try_emit(service::archiver::ArchiveEvent) override {}
};

}  // namespace

fs::path sqlcipher_source() {
  std::ifstream in(build_root() / "CMakeCache.txt");
  constexpr std::string_view kKey = "TW_SQLCIPHER_SOURCE_DIR:INTERNAL=";
  // A line "TW_SQLCIPHER_SOURCE_DIR:INTERNAL=/a/b" gives "/a/b". Without the cache file or the
  // entry the answer is an empty path.
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(kKey)) return fs::path(line.substr(kKey.size()));
  return {};
}

Result<std::string> write_signing_key(const fs::path& path) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> priv(BIO_new(BIO_s_mem()), &BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> pub(BIO_new(BIO_s_mem()), &BIO_free);
  // The null checks come first, so the PEM writers run only with a valid key and buffers. With no
  // cipher or passphrase the private key is written unencrypted.
  if (!key || !priv || !pub ||
      !PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ||
      !PEM_write_bio_PUBKEY(pub.get(), key.get()))
    return fail("test-signing-key-generate");
  const std::string pem = bio_text(priv.get());
  // Mode 0600 applies only when the file is created; an existing one is emptied and keeps its
  // mode.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(Error::last_os().context("test-signing-key-write"));
  // A short write counts as a failure too. The result is kept so that the descriptor is closed
  // either way.
  const bool written = ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
  ::close(fd);
  if (!written) return fail("test-signing-key-write");
  return bio_text(pub.get());
}

Result<BuiltContent> build_content_root(const fs::path& dir) {
  fs::create_directories(dir);
  BuiltContent built{dir / "root", dir / "signing_key.pem", ""};
  // Comes before the build, which is given only the key's path and so needs the file in place.
  built.public_pem = TW_TRY(write_signing_key(built.signing_key));
  TW_TRY(builder::content_build({.source = source_path("content"),
                                 .sqlcipher_source = sqlcipher_source(),
                                 .output = built.root,
                                 .content_url = kContentUrl,
                                 .releases_url = kReleasesUrl,
                                 .signing_key = built.signing_key}));
  return built;
}

std::string read_file(const fs::path& path) {
  return tw::testing::read_file_bytes(path);
}

Result<features::remote_config_manifest::RemoteConfigManifest> built_manifest(
    const BuiltContent& built) {
  return features::remote_config_manifest::remote_config_manifest_from_json5(
      read_file(built.root / builder::kManifestPath));
}

std::string built_module(const BuiltContent& built, std::string_view extension_name) {
  return read_file(built.root / builder::kExtensionsDirectory / extension_name / "v1.mjs");
}

Result<std::map<std::string, std::string>> unpack_tools(const BuiltContent& built,
                                                        const fs::path& dir) {
  auto manifest = TW_TRY(built_manifest(built));
  const auto platform = manifest.dependencies_sideloaded.find(std::string(builder::kPlatformKey));
  if (platform == manifest.dependencies_sideloaded.end()) return fail("test-no-linux-x64-tools");
  // One runtime serves all the archives, which are unpacked one after another; the first failure
  // ends the loop.
  runtime::Runtime rt{{.worker_threads = 1}};
  std::map<std::string, std::string> paths;
  for (const auto& tool : platform->second.executables) {
    // For a tool "ffmpeg" with archive path "bin/ffmpeg", `ffmpeg.zip` is unpacked into
    // `dir`/ffmpeg and the answer is `dir`/ffmpeg/bin/ffmpeg. A folder per tool keeps equal names
    // in different archives apart.
    const fs::path archive = built.root / builder::kToolsPrimaryDirectory / (tool.name + ".zip");
    fs::create_directories(dir / tool.name);
    TW_TRY(runtime::block_on(rt.executor(), service::archiver::archiver_unzip(
                                                rt.blocking_executor(), archive, dir / tool.name,
                                                std::make_shared<IgnoredEvents>())));
    paths[tool.name] = (dir / tool.name / tool.archive_path).string();
  }
  return paths;
}

}  // namespace tw::testing::content
