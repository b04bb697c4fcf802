// The API reference viewer script that the documentation page loads from the program itself, so
// that the page works on a machine without a network. The script is the viewer package's browser
// file, fetched by scripts/setup against a pinned checksum and linked into the program
// Brotli-compressed; it is decompressed once, on first use.
//
//   const std::string& js = api_reference_script();
#pragma once

#include <string>

namespace tw::features::webserver {

const std::string& api_reference_script();

}  // namespace tw::features::webserver
