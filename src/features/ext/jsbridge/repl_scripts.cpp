#include "features/ext/jsbridge/repl_scripts.h"

namespace tw::features::ext::jsbridge {

namespace {
// Generated at configure time from acorn's dist/acorn.js and repl_rewrite.js: the texts arrive
// through the preprocessor, so that a changed script rebuilds this file (and misses the cache).
#include "repl_scripts.inc"
}  // namespace

std::string_view repl_acorn_script() {
  return kAcornScript;
}
std::string_view repl_rewrite_module() {
  return kRewriteModule;
}

}  // namespace tw::features::ext::jsbridge
