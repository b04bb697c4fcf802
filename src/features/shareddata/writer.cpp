#include "features/shareddata/writer.h"

#include "platform/shell/path_resolver.h"

namespace tw::features::shareddata {
namespace shell = platform::shell;

Result<Writer> shared_data_writer_new(shell::App& app) {
  auto path =
      shell::resolve_path_to_string(app, kSharedDataFileName, shell::BaseDirectory::kAppLocalData);
  if (!path) return fail(std::move(path).error().context(kFilePathResolveKey));
  return Writer(std::make_shared<Writer::Shared>(app.weak_from_this(), std::move(*path)));
}

}  // namespace tw::features::shareddata
