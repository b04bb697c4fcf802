// The web server's fuzz entry: one input, taken as the bytes a client sends on one connection,
// through request reading, routing and the server's layers over an in-memory socket pair. Every
// input must end in a sequence of well-formed answers, the connection closed; a crash, a
// sanitizer report or a broken answer (an abort) is a finding. http_fuzz_main.cpp gives it to
// libFuzzer; http_fuzz_test.cpp runs a bounded, seeded mutation loop over it in every test run.
//
//   tw::features::webserver::http_fuzz_one(data, size);   // aborts on a broken answer
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw::features::webserver {

void http_fuzz_one(const std::uint8_t* data, std::size_t size);
// One input taken as the JSON body of POST "/v1/files" over the test form of the handler's
// operations: the answer must be well formed and one of 200, 400, 413, 415 and 422.
void http_fuzz_files_body(const std::uint8_t* data, std::size_t size);

}  // namespace tw::features::webserver
