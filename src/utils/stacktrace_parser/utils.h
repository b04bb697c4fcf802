// Clean-up of printed symbol names and paths for stack frames.
//
//   clean_symbol_hashes("app::run::h0123456789abcdef");   // "app::run"
//   clean_symbol_hashes("core[0123456789abcdef]::x");     // "core::x"
//   decode_symbol_escapes("app$LT$T$GT$::run");          // "app<T>::run"
//   path_file_name("C:\\src/main.cpp");                   // "main.cpp"
#pragma once

#include <string>
#include <string_view>

namespace tw::stacktrace_parser {

// Without a trailing "::h" and 16 lowercase hexadecimal digits, and without every bracketed hash
// ("[" 16 lowercase hexadecimal digits "]") that directly follows a word character.
std::string clean_symbol_hashes(std::string_view symbol);
// Each "$code$" escape replaced by its character ("$LP$" "(", "$C$" ",", "$u20$" a blank, ...);
// matches are taken left to right and never overlap.
std::string decode_symbol_escapes(std::string_view text);
// The piece after the last "/" or "\"; the whole path when it has neither.
std::string_view path_file_name(std::string_view path);

}  // namespace tw::stacktrace_parser
