// The maker's content root, written from the repository's content/ folder: the signed remote
// manifest (at the primary and the fallback path), the four predefined extension modules with
// their signatures, the two signed translation documents (the back end's and the front end's,
// each one JSON object from a locale to its FTL text, from l10n/{rust,react}/{locale}.ftl), one
// ZIP archive per tool of content/tools.json, made from the executables installed on this
// machine, the open-source licence document of the components content/licences.json lists (each
// one's Debian copyright file, or SQLCipher's licence file from its pinned source), and, given a
// release version, the updater's release document offering that version
// with no package, its release notes per locale of content/release-notes/{locale}.md beside their
// signatures.
//
// Everything is written into a fresh folder beside the root, which takes the root's place only
// once it is complete (an atomic exchange when a root is already there), so a failed build
// leaves the previous root as it was. Equal inputs give equal bytes: the archives hold their
// entries in a fixed order with fixed times and owners, the documents are written in a fixed
// member order, and Ed25519 signatures carry no randomness. Documents are signed with the
// private key given (an Ed25519 PKCS#8 PEM file), each at its path + ".signature", as base64.
// ZIP stores local times, so equal bytes also need one time zone: the program runs in UTC.
//
//   ContentBuildOptions options{.source = "content", .output = "/srv/content",
//                               .content_url = "https://content.example",
//                               .releases_url = "https://downloads.example",
//                               .signing_key = "signing_private_key.pem"};
//   if (auto built = content_build(options); !built) print(built.error().full_text());
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace tw::tools::content_builder {

struct ContentBuildOptions {
  // The content sources: extensions/{name}/v1.mjs, platform/platform.mjs,
  // manifest/manifest.json5, l10n/rust/{locale}.ftl, l10n/react/{locale}.ftl, tools.json and
  // licences.json.
  std::filesystem::path source;
  // The folder of the SQLCipher source the program is built from (scripts/setup unpacks it).
  std::filesystem::path sqlcipher_source;
  // The root to write; its parent must exist.
  std::filesystem::path output;
  // Base URLs of the two hosts, without a trailing slash: the content host serves the manifest,
  // the modules and the tools' primary archives; the releases host the manifest's fallback copy
  // and the tools' fallback archives. One root holds the paths of both.
  std::string content_url;
  std::string releases_url;
  std::filesystem::path signing_key;
  // When set, the file extensions the manifest maps to a media type are written here once the
  // root is in place, one a line in the manifest's order, for a caller that checks a file before
  // handing it to the program.
  std::filesystem::path media_extensions;
  // When set, the release document offers this version (the program's own, so that a run finds
  // itself up to date).
  std::string release_version;
};

// Paths below the root, as the hosts serve them.
inline constexpr std::string_view kManifestPath = "remote-config/manifest/v1.json";
inline constexpr std::string_view kManifestFallbackPath =
    "tarnwhistle/internal-configs/releases/download/v1/v1.json";
inline constexpr std::string_view kExtensionsDirectory = "cli-extensions";
inline constexpr std::string_view kToolsPrimaryDirectory = "dependencies/linux-x64";
inline constexpr std::string_view kToolsFallbackDirectory =
    "tarnwhistle/internal-configs/releases/download/v1/dependencies/linux-x64";
inline constexpr std::string_view kSignatureSuffix = ".signature";
inline constexpr std::string_view kBackendTranslationsPath = "l10n/rust/v1.json";
inline constexpr std::string_view kFrontendTranslationsPath = "l10n/react/v1.json";
inline constexpr std::string_view kReleaseDocumentPath = "app-updates/windows-linux/latest.json";
inline constexpr std::string_view kReleaseNotesDirectory = "app-updates/release-notes";
inline constexpr std::string_view kLicencesPath = "licences/linux-x64-v1.md";
// The platform key of this build's tools.
inline constexpr std::string_view kPlatformKey = "linux-x64";

// Failures name what is missing: "executable not found: {path}", "signing key unreadable:
// {path}", "licence file not found: {path}", "source unreadable: {path}", "translation file not
// UTF-8: {path}", and so on.
Result<void> content_build(const ContentBuildOptions& options);

}  // namespace tw::tools::content_builder
