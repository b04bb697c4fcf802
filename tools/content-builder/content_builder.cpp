/*
 * Builds a content root in memory, then swaps it into place on disk. assemble reads the sources
 * and the signing key, packs the tools, completes the manifest and gathers pairs of path and bytes
 * in one list; content_build writes that list to a folder beside the output, and publish puts the
 * folder in the root's place. Errors travel up as Result values through TW_TRY, so one found while
 * assembling returns before the staging folder is made. Tools must be packed before the manifest
 * becomes text, since their URLs and checksums are part of what gets signed.
 */
#include "content-builder/content_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "features/deps/download_metadata.h"
#include "features/remote_config_manifest/manifest.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "utils/base64.h"
#include "utils/utf8.h"
#include "utils/wire/wire.h"

namespace tw::tools::content_builder {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// 2000-01-01T00:00:00Z: any fixed time serves, as long as it is one that ZIP's DOS times can hold.
constexpr std::time_t kEntryTime = 946684800;
constexpr char kLicencesFileName[] = "LICENSES-ALL.md";

// A deleter type rather than a function pointer, so that a Key can be made from a bare pointer
// with no second argument.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Binary mode keeps the bytes as they are, which matters because they end up signed or archived.
// An empty file gives an empty string: inserting nothing sets the fail bit on `text`, not on `in`.
Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("source unreadable: {}", path.string()));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail(fmt::format("source unreadable: {}", path.string()));
  return text.str();
}

Result<ordered_json> read_json(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return fail(std::move(text).error());
  // No callback, no exceptions, comments skipped: a syntax error comes back as a discarded value.
  // Of JSON5 only the comments are accepted here, not unquoted names, for example. The ordered
  // type keeps the source's member order, which reaches the signed manifest.
  ordered_json value = ordered_json::parse(*text, nullptr, false, true);
  if (value.is_discarded()) return fail(fmt::format("source is not JSON: {}", path.string()));
  return value;
}

// A missing file, text that holds no PEM key and a key of another type all give the same message,
// which names the path.
Result<Key> read_signing_key(const fs::path& path) {
  const std::string unreadable = fmt::format("signing key unreadable: {}", path.string());
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(unreadable);
  std::ostringstream pem;
  pem << in.rdbuf();
  const std::string text = pem.str();
  // The BIO reads straight from `text` without a copy, so `text` has to stay alive and unchanged
  // until the key is parsed.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
  Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  // sign_base64 passes no digest and expects a signature of at most 64 bytes, so other key types
  // are turned away here.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) return fail(unreadable);
  return key;
}

Result<std::string> sign_base64(EVP_PKEY* key, std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // An Ed25519 signature is 64 bytes long. `size` takes the buffer's capacity in and brings the
  // written length out.
  std::string signature(64, '\0');
  std::size_t size = signature.size();
  // The digest is null because Ed25519 does its own hashing, and the data goes in with one call
  // because OpenSSL has no piecewise signing for this key type.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    return fail("signing failed");
  signature.resize(size);
  return base64_encode(signature);
}

struct ZipFile {
  std::string name;
  std::string data;
  // Permission bits alone, such as 0755; zip_bytes sets the regular file type separately.
  unsigned mode;
};

// A deflate ZIP of `files` in the order given, every entry with the same time and owner.
Result<std::string> zip_bytes(const std::vector<ZipFile>& files) {
  // Declared before `zip` and so destroyed after it: on an early return, freeing the archive may
  // still write through `append` into this string.
  std::string out;
  std::unique_ptr<archive, decltype(&archive_write_free)> zip(archive_write_new(),
                                                              &archive_write_free);
  // Without captures the lambda converts to libarchive's C callback, so the target string comes in
  // as `sink`, the client data given to archive_write_open2. Returning the full size reports the
  // block as taken.
  auto append = [](archive*, void* sink, const void* buffer, std::size_t size) -> la_ssize_t {
    static_cast<std::string*>(sink)->append(static_cast<const char*>(buffer), size);
    return static_cast<la_ssize_t>(size);
  };
  // The error text belongs to the archive handle, so it is copied into the message while `zip` is
  // still alive. It can be null, hence the fallback words.
  auto failed = [&zip](std::string_view step) {
    const char* why = archive_error_string(zip.get());
    return fail(fmt::format("archive {} failed: {}", step, why ? why : "unknown error"));
  };
  // The last setting ends the output at its final byte; by default libarchive pads the last block
  // to the full block size.
  if (archive_write_set_format_zip(zip.get()) != ARCHIVE_OK ||
      archive_write_zip_set_compression_deflate(zip.get()) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(zip.get(), 1) != ARCHIVE_OK)
    return failed("setup");
  if (archive_write_open2(zip.get(), &out, nullptr, append, nullptr, nullptr) != ARCHIVE_OK)
    return failed("open");
  for (const ZipFile& file : files) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        &archive_entry_free);
    archive_entry_set_pathname(entry.get(), file.name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), file.mode);
    // The size goes into the header, so it has to be set before archive_write_header, and the data
    // written afterwards has to match it.
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(file.data.size()));
    archive_entry_set_mtime(entry.get(), kEntryTime, 0);
    // Owner and group are 0 whichever account runs the build, so the account leaves no trace in
    // the bytes.
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    if (archive_write_header(zip.get(), entry.get()) != ARCHIVE_OK) return failed("header");
    // The call returns the number of bytes taken, so a short write fails here just as an error
    // code does.
    if (archive_write_data(zip.get(), file.data.data(), file.data.size()) !=
        static_cast<la_ssize_t>(file.data.size()))
      return failed("write");
  }
  // Closing writes the ZIP's central directory, so `out` is complete only after this call.
  if (archive_write_close(zip.get()) != ARCHIVE_OK) return failed("close");
  return out;
}

std::string licences_text(const std::string& tool, const std::string& package,
                          const std::string& copyright) {
  return fmt::format(
      "# Licences of {}\n\nThe executable comes from the Debian package \"{}\". Its copyright "
      "file follows unchanged.\n\n```text\n{}{}```\n",
      tool, package, copyright, copyright.ends_with('\n') ? "" : "\n");
}

// One tool of tools.json: its archive and its manifest record.
struct BuiltTool {
  // Also the archive's file name: "ffmpeg" becomes ffmpeg.zip in both tool directories.
  std::string name;
  std::string archive;
  ordered_json record;
};

// `file` serves the error message alone. A missing member, a member that is not text and an entry
// that is not an object fail alike, as find gives end() for a value that is no object.
Result<std::string> member_text(const ordered_json& entry, const char* member,
                                std::string_view file = "tools.json") {
  const auto it = entry.find(member);
  if (it == entry.end() || !it->is_string())
    return fail(fmt::format("{}: an entry without the text member \"{}\"", file, member));
  return it->get<std::string>();
}

Result<BuiltTool> build_tool(runtime::Runtime& rt, const ordered_json& tool,
                             const ContentBuildOptions& options) {
  std::string name = TW_TRY(member_text(tool, "name"));
  std::string description = TW_TRY(member_text(tool, "description"));
  std::string executable = TW_TRY(member_text(tool, "executable"));
  std::string package = TW_TRY(member_text(tool, "package"));
  std::string archive_path = TW_TRY(member_text(tool, "archive_path"));
  if (!tool.contains("healthcheck") || !tool["healthcheck"].is_object())
    return fail(fmt::format("tools.json: tool {} has no health check", name));

  // The real file: Debian installs some executables as links, and an archive holds no links.
  std::error_code ec;
  const fs::path real = fs::canonical(executable, ec);
  // canonical needs the target to exist, so a dangling link fails here too. The message gives the
  // path as tools.json has it, not the resolved one.
  if (ec || !fs::is_regular_file(real, ec))
    return fail(fmt::format("executable not found: {}", executable));
  auto bytes = read_file(real);
  if (!bytes) return fail(fmt::format("executable not found: {}", executable));
  const fs::path copyright = fs::path("/usr/share/doc") / package / "copyright";
  auto copyright_text = read_file(copyright);
  if (!copyright_text) return fail(fmt::format("licence file not found: {}", copyright.string()));

  // The order of the two entries is part of the archive's bytes. 0755 lets the unpacked executable
  // run, and 0644 makes the licence text a plain readable file.
  std::string archive =
      TW_TRY(zip_bytes({{archive_path, std::move(*bytes), 0755},
                        {kLicencesFileName, licences_text(name, package, *copyright_text), 0644}}));
  // Waits for the coroutine here, so that the rest of the build stays sequential. It is given the
  // resolved path, the same file whose bytes were packed above.
  auto sha256 =
      runtime::block_on(rt.executor(), features::deps::deps_file_sha256(rt, real.string()));
  if (!sha256) return fail(std::move(sha256).error().context("executable checksum"));

  const ordered_json& check = tool["healthcheck"];
  // Members appear in the manifest in the order they are assigned here.
  ordered_json record;
  record["name"] = name;
  record["description"] = description;
  record["download_url"] =
      fmt::format("{}/{}/{}.zip", options.content_url, kToolsPrimaryDirectory, name);
  record["download_fallback_url"] =
      fmt::format("{}/{}/{}.zip", options.releases_url, kToolsFallbackDirectory, name);
  // The tools' installer checks the unpacked executable against this, not the archive.
  record["download_sha256"] = *sha256;
  record["archive_path"] = archive_path;
  // Absent members get defaults: no arguments, exit code 0 and a null pattern.
  record["healthcheck"] =
      ordered_json{{"args", check.value("args", ordered_json::array())},
                   {"exit_code", check.value("exit_code", 0)},
                   {"combined_output_regex", check.value("combined_output_regex", ordered_json())}};
  return BuiltTool{std::move(name), std::move(archive), std::move(record)};
}

// The root's files before they are written: path below the root, bytes.
using Files = std::vector<std::pair<std::string, std::string>>;

Result<void> add_signed(Files& files, EVP_PKEY* key, std::string path, std::string bytes) {
  // The signature is taken over `bytes` before they are moved into the list, so it covers exactly
  // what is written. `path` is moved last because the signature's own path is derived from it.
  std::string signature = TW_TRY(sign_base64(key, bytes));
  files.emplace_back(path + std::string(kSignatureSuffix), std::move(signature));
  files.emplace_back(std::move(path), std::move(bytes));
  return {};
}

// One translation document: every "{locale}.ftl" of `folder`, compact, members in byte order of
// the locale.
Result<std::string> translations_document(const fs::path& folder) {
  std::error_code ec;
  // Directory iteration has no fixed order; the map's sorting keeps that out of the signed
  // document.
  std::map<std::string, std::string> locales;
  // A folder that cannot be opened yields the end iterator, so the loop is skipped and `ec` is
  // examined after it.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".ftl") continue;
    std::string text = TW_TRY(read_file(entry.path()));
    // The text goes into a JSON string, and JSON is exchanged as UTF-8, so other encodings are
    // refused by file name.
    if (!is_valid_utf8(text))
      return fail(fmt::format("translation file not UTF-8: {}", entry.path().string()));
    // The stem is the locale: de.ftl is stored under "de".
    locales.emplace(entry.path().stem().string(), std::move(text));
  }
  if (ec) return fail(fmt::format("source unreadable: {}", folder.string()));
  return wire::write_json(locales);
}

// A text block that no run of backticks inside the text can close.
std::string fenced(const std::string& text) {
  std::size_t longest = 0;
  // Each round measures one run of backticks and goes on behind it. In "a``b```" the runs start at
  // 1 and 4 and are 2 and 3 long, so `longest` ends at 3 and the fence gets 4 backticks.
  for (std::size_t at = text.find('`'); at != std::string::npos; at = text.find('`', at)) {
    // A run that reaches the end of the text gives npos, which is cut down to the text's size.
    const std::size_t end = std::min(text.find_first_not_of('`', at), text.size());
    longest = std::max(longest, end - at);
    at = end;
  }
  // Markdown needs at least three backticks to open a fence: a longest run of 2 still gives 3, a
  // run of 5 gives 6.
  const std::string fence(std::max<std::size_t>(3, longest + 1), '`');
  return fmt::format("{}text\n{}{}{}\n", fence, text, text.ends_with('\n') ? "" : "\n", fence);
}

// The licence document: a heading per component of licences.json, in its order, each with its
// licence file unchanged.
Result<std::string> licences_document(const ContentBuildOptions& options) {
  ordered_json components = TW_TRY(read_json(options.source / "licences.json"));
  if (!components.is_array()) return fail("licences.json: not a list of components");
  std::string out =
      "# Open-source licences\n\nTarnwhistle is built from the open-source components below. "
      "Each one's licence file follows unchanged.\n";
  for (const ordered_json& component : components) {
    const std::string name = TW_TRY(member_text(component, "name", "licences.json"));
    fs::path file;
    std::string origin;
    // `package` wins when a component has both members; without it, `sqlcipher_file` is required.
    if (component.contains("package")) {
      const std::string package = TW_TRY(member_text(component, "package", "licences.json"));
      file = fs::path("/usr/share/doc") / package / "copyright";
      origin = fmt::format("From the Debian package \"{}\", its copyright file:", package);
    } else {
      const std::string relative =
          TW_TRY(member_text(component, "sqlcipher_file", "licences.json"));
      file = options.sqlcipher_source / relative;
      origin = fmt::format("Built from its source, whose {} file this is:", relative);
    }
    auto text = read_file(file);
    if (!text) return fail(fmt::format("licence file not found: {}", file.string()));
    // Checked per file, so that the error names the one at fault instead of the joined document.
    if (!is_valid_utf8(*text))
      return fail(fmt::format("licence file not UTF-8: {}", file.string()));
    out += fmt::format("\n## {}\n\n{}\n\n{}", name, origin, fenced(*text));
  }
  return out;
}

// The release document: the version, no package, and the signed notes of every locale.
Result<void> add_release(Files& files, EVP_PKEY* key, const ContentBuildOptions& options) {
  const fs::path notes_dir = options.source / "release-notes";
  std::error_code ec;
  std::vector<fs::path> notes;
  for (const fs::directory_entry& entry : fs::directory_iterator(notes_dir, ec))
    if (entry.is_regular_file() && entry.path().extension() == ".md") notes.push_back(entry.path());
  if (ec) return fail(fmt::format("source unreadable: {}", notes_dir.string()));
  // Sorted because directory order is not fixed: the order decides both the member order of
  // `links` and the order in which the files are listed.
  std::sort(notes.begin(), notes.end());
  ordered_json links = ordered_json::object();
  for (const fs::path& note : notes) {
    const std::string locale = note.stem().string();
    const std::string path = fmt::format("{}/{}.md", kReleaseNotesDirectory, locale);
    const std::string url = fmt::format("{}/{}", options.content_url, path);
    links[locale] =
        ordered_json{{"url", url}, {"signature_url", url + std::string(kSignatureSuffix)}};
    TW_TRY(add_signed(files, key, path, TW_TRY(read_file(note))));
  }
  const ordered_json document = {{"version", options.release_version},
                                 {"platforms", ordered_json::object()},
                                 {"release_notes", std::move(links)}};
  // Added directly and not through add_signed, so this document gets no signature file; the notes
  // it links to have theirs.
  files.emplace_back(std::string(kReleaseDocumentPath), document.dump(2) + "\n");
  return {};
}

// The stand-in in platform.mjs for the manifest's presets catalogue and predefined presets: the
// module checks every job against them, and they must be the ones signed beside it.
constexpr std::string_view kManifestPresetsMarker =
    "/*@manifest-presets@*/ {presetsOptions: {}, predefinedPresets: {}}";

Result<std::string> platform_with_presets(std::string code, const ordered_json& manifest) {
  const auto at = code.find(kManifestPresetsMarker);
  // With no marker the presets would be lost, and with two the second would stay an empty
  // catalogue, so exactly one is accepted.
  if (at == std::string::npos ||
      code.find(kManifestPresetsMarker, at + kManifestPresetsMarker.size()) != std::string::npos)
    return fail("platform.mjs: the manifest presets' stand-in is not there exactly once");
  // The manifest's snake_case names become the module's camelCase ones. A member the manifest
  // lacks turns into an empty object.
  const ordered_json presets = {
      {"presetsOptions", manifest.value("presets_options", ordered_json::object())},
      {"predefinedPresets", manifest.value("predefined_presets", ordered_json::object())}};
  // JSON text is a valid JavaScript expression, so it can take the place of the marker's comment
  // and object literal together.
  code.replace(at, kManifestPresetsMarker.size(), presets.dump());
  return code;
}

struct Assembled {
  Files files;
  // The file extensions the manifest maps to a media type, one a line, in the manifest's order.
  std::string media_extensions;
};

Result<Assembled> assemble(const ContentBuildOptions& options) {
  // The key and the main sources are read first, so a missing one is reported before any tool is
  // packed.
  Key key = TW_TRY(read_signing_key(options.signing_key));
  ordered_json manifest = TW_TRY(read_json(options.source / "manifest/manifest.json5"));
  ordered_json tools = TW_TRY(read_json(options.source / "tools.json"));
  std::string platform_code = TW_TRY(read_file(options.source / "platform/platform.mjs"));
  if (!tools.is_array()) return fail("tools.json: not a list of tools");
  // Checked up front because operator[] on a missing member would quietly create it further down.
  if (!manifest.is_object() || !manifest.contains("js_platform"))
    return fail("manifest.json5: no js_platform member");
  if (!manifest.contains("media_types_mapping") || !manifest["media_types_mapping"].is_object())
    return fail("manifest.json5: no media_types_mapping member");

  Files files;
  std::string media_extensions;
  for (const auto& [extension, type] : manifest["media_types_mapping"].items())
    media_extensions += extension + "\n";
  // Serves the checksum coroutines of build_tool, which are waited for one at a time.
  runtime::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  ordered_json executables = ordered_json::array();
  for (const ordered_json& tool : tools) {
    BuiltTool built = TW_TRY(build_tool(rt, tool, options));
    // Both paths get the same archive. It is copied first and moved second; the other way round,
    // one of them would be empty.
    files.emplace_back(fmt::format("{}/{}.zip", kToolsPrimaryDirectory, built.name), built.archive);
    files.emplace_back(fmt::format("{}/{}.zip", kToolsFallbackDirectory, built.name),
                       std::move(built.archive));
    executables.push_back(std::move(built.record));
  }
  // Has to precede the dump below, so that the module with its presets is part of the signed text.
  manifest["js_platform"]["platform_tools_code"] =
      TW_TRY(platform_with_presets(std::move(platform_code), manifest));
  // Replaces whatever the source has under this member, so the manifest lists the tools of this
  // build and no others.
  manifest["dependencies_sideloaded"] =
      ordered_json{{std::string(kPlatformKey), ordered_json{{"executables", executables}}}};
  // Both copies are signed and written from this one string, which keeps them byte for byte equal.
  const std::string manifest_text = manifest.dump(2) + "\n";
  // The program's own reader has to accept the text before it is signed. The parsed value is
  // dropped; only its success counts.
  if (auto read =
          features::remote_config_manifest::remote_config_manifest_from_json5(manifest_text);
      !read)
    return fail(std::move(read).error().context("manifest does not read"));
  TW_TRY(add_signed(files, key.get(), std::string(kManifestPath), manifest_text));
  TW_TRY(add_signed(files, key.get(), std::string(kManifestFallbackPath), manifest_text));

  TW_TRY(add_signed(files, key.get(), std::string(kBackendTranslationsPath),
                    TW_TRY(translations_document(options.source / "l10n/rust"))));
  TW_TRY(add_signed(files, key.get(), std::string(kFrontendTranslationsPath),
                    TW_TRY(translations_document(options.source / "l10n/react"))));

  std::error_code ec;
  // Every folder in extensions counts as a module and must hold a v1.mjs, or the build fails;
  // plain files there are passed over. extensions/pdf-optimizer ends up as
  // cli-extensions/pdf-optimizer/v1.mjs.
  std::vector<fs::path> modules;
  for (const fs::directory_entry& entry : fs::directory_iterator(options.source / "extensions", ec))
    if (entry.is_directory()) modules.push_back(entry.path());
  if (ec)
    return fail(fmt::format("source unreadable: {}", (options.source / "extensions").string()));
  std::sort(modules.begin(), modules.end());
  for (const fs::path& module : modules) {
    std::string code = TW_TRY(read_file(module / "v1.mjs"));
    TW_TRY(add_signed(files, key.get(),
                      fmt::format("{}/{}/v1.mjs", kExtensionsDirectory, module.filename().string()),
                      std::move(code)));
  }
  TW_TRY(
      add_signed(files, key.get(), std::string(kLicencesPath), TW_TRY(licences_document(options))));
  if (!options.release_version.empty()) TW_TRY(add_release(files, key.get(), options));
  return Assembled{std::move(files), std::move(media_extensions)};
}

Result<void> write_file(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  // A folder that already exists is no error, so files sharing one can be written in any order.
  fs::create_directories(path.parent_path(), ec);
  if (ec)
    return fail(fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so an error such as a full disk shows in the stream
  // state tested next. A failed open is caught there as well.
  out.close();
  if (!out) return fail(fmt::format("cannot write {}", path.string()));
  return {};
}

// Puts the complete folder `staged` at `output`: an atomic exchange with a root that is there,
// so that readers see the old root or the new one and never a part of either.
Result<void> publish(const fs::path& staged, const fs::path& output) {
  std::error_code ec;
  if (fs::exists(output, ec)) {
    // Exchanging works only within one file system; staging in the output's parent folder provides
    // for that.
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, output.c_str(), RENAME_EXCHANGE) != 0)
      return fail(Error::last_os().context(fmt::format("cannot replace {}", output.string())));
    fs::remove_all(staged, ec);  // now the previous root
    return {};
  }
  // With no root in place there is nothing to exchange, and a plain rename is enough.
  if (::rename(staged.c_str(), output.c_str()) != 0)
    return fail(Error::last_os().context(fmt::format("cannot create {}", output.string())));
  return {};
}

}  // namespace

Result<void> content_build(const ContentBuildOptions& options) {
  auto [files, media_extensions] = TW_TRY(assemble(options));

  // A bare name such as "root" has an empty parent path; made absolute, it has a real folder to
  // stage in.
  const fs::path output = fs::absolute(options.output);
  // With output /srv/content and process 4711 this is /srv/.content.building-4711. The process
  // number keeps builds running side by side out of each other's folder.
  const fs::path staged =
      output.parent_path() / fmt::format(".{}.building-{}", output.filename().string(), ::getpid());
  std::error_code ec;
  // Clears a leftover from an earlier process with the same number. `ec` is overwritten by the
  // next call, which creates one level only and therefore fails if the output's parent is missing.
  fs::remove_all(staged, ec);
  fs::create_directory(staged, ec);
  if (ec) return fail(fmt::format("cannot create {}: {}", staged.string(), ec.message()));
  for (const auto& [path, bytes] : files) {
    // The staging folder is deleted before returning, and `written` still carries the original
    // error, as the clean-up reports into `ec`.
    if (auto written = write_file(staged / path, bytes); !written) {
      fs::remove_all(staged, ec);
      return written;
    }
  }
  if (auto published = publish(staged, output); !published) {
    fs::remove_all(staged, ec);
    return published;
  }
  // The new root is already in place at this point, so an error from here on is reported but does
  // not bring the old root back.
  if (!options.media_extensions.empty()) {
    const fs::path list = fs::absolute(options.media_extensions);
    // Staged in the list's own folder, so that the rename replaces an existing list in one step.
    const fs::path staged_list =
        list.parent_path() / fmt::format(".{}.building-{}", list.filename().string(), ::getpid());
    TW_TRY(write_file(staged_list, media_extensions));
    if (::rename(staged_list.c_str(), list.c_str()) != 0) {
      fs::remove(staged_list, ec);
      return fail(Error::last_os().context(fmt::format("cannot create {}", list.string())));
    }
  }
  return {};
}

}  // namespace tw::tools::content_builder
