// The file-metadata handler: what the copying of a file's metadata to its output needs of the
// program, the application and the user settings. The media-file handler keeps a copy.
//
//   app.manage(std::make_shared<Handler>(Handler{app, settings}));
#pragma once

#include <memory>

#include "features/usersettings/storage.h"
#include "platform/shell/app.h"

namespace tw::features::filemeta {

struct Handler {
  std::weak_ptr<platform::shell::App> app;
  usersettings::storage::Storage settings;
};

}  // namespace tw::features::filemeta
