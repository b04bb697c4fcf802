// Reading the built-in configuration: the TOML document compiled into the program becomes the
// `TarnwhistleConfig` record the program holds for the whole run. Any failure is fatal to the
// caller (the start ends the process with "failed-reading-app-config"); nothing here reports.
//
//   tw::Result<TarnwhistleConfig> cfg = read_app_config();
//   if (!cfg) die("failed-reading-app-config: " + cfg.error().full_text());
//
// A reading failure carries the context "config-read-invalid-app-config" over the reader's text,
// which starts with the kit's message ("missing field `settings`") and, for a failure inside a
// section, goes on with the key path, the line and column and the offending line of the
// document. A failing signing-key constant carries "REMOTE_CONFIGS_SIGNING_PUBLIC_KEY_BASE64 is
// not valid base64" instead (mappings.h).
#pragma once

#include <string_view>

#include "utils/error.h"
#include "zodovud/config/models.h"

namespace tw::zodovud::config {

inline constexpr char kConfigReadInvalidAppConfig[] = "config-read-invalid-app-config";

// Reads and maps the built-in document with the built-in signing key. Called once, at start, on
// the main thread; it computes on built-in data only and never waits.
tw::Result<TarnwhistleConfig> read_app_config();

// Reads a document given as text into the raw record, by the same rules.
tw::Result<ConfigRaw> read_config_document(std::string_view text);

// The document compiled into the program.
std::string_view built_in_config_document();

}  // namespace tw::zodovud::config
