// The two scripts the REPL's helper instance runs, compiled into the program: the acorn parser
// (its browser build, which publishes the global `acorn`) and the module that rewrites code
// awaiting at its top level (repl_rewrite.js, whose default export has `rewrite(code)`).
//
//   co_await helper->evaluate_script("acorn.js", std::string(repl_acorn_script()), false).async();
#pragma once

#include <string_view>

namespace tw::features::ext::jsbridge {

std::string_view repl_acorn_script();
std::string_view repl_rewrite_module();

}  // namespace tw::features::ext::jsbridge
