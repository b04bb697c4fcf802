// The processing tool's argument pipeline as a fuzz entry: one JSON text is parsed as the MCP
// layer would parse a call's `arguments`, then shaped, read and validated. Whatever the input,
// the result must be either the records (one per read file, every choice set, overrides in their
// object form) or one of the pipeline's own messages. Any crash, sanitizer report or broken check
// (an abort) is a finding. process_files_fuzz_main.cpp gives it to libFuzzer;
// process_files_fuzz_test.cpp runs a bounded, seeded mutation loop over it in every test run.
//
//   tw::features::mcpserver::models::process_files_fuzz_one(data, size);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tw::features::mcpserver::models {

void process_files_fuzz_one(const std::uint8_t* data, std::size_t size);

// Whether `text` is one of the JSON reader's texts that reading the arguments can give.
bool is_process_files_reader_text(std::string_view text);
// Whether `text` is one of the validation's messages.
bool is_process_files_validation_message(std::string_view text);

}  // namespace tw::features::mcpserver::models
