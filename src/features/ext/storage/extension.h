// Extension: the stored record of one installed CLI extension, as the engine reads it: its
// `name` (which names it in traces, job stages, history rows and stored variable values), its
// module script `codeJs`, and the variables it declares.
//
//   Extension e{"video", "export default { extensionMetadata() { return {}; } };", {}};
#pragma once

#include <string>

#include "features/ext/jsbridge/variable_spec.h"

namespace tw::features::ext::storage {

struct Extension {
  std::string name;
  std::string code_js;
  jsbridge::VariableSpecs variables;
  bool operator==(const Extension&) const = default;
};

}  // namespace tw::features::ext::storage
