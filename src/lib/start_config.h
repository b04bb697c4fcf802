// What the application start needs of the built-in configuration.
//
// The start only takes the main window's label (for the window-state filter and the page-load
// hook) and hands the whole record to the setup hook. Until the configuration reader lands, the
// record is this small one and the reader is injected; the real reader will return
// `TarnwhistleConfig`, and this record then becomes the part of it the start reads.
//
//   tw::lib::ConfigReader reader = [] { return tw::Result<tw::lib::StartConfig>(config); };
#pragma once

#include "utils/error.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tw::zodovud::config {
struct TarnwhistleConfig;
}

namespace tw::lib {

struct WindowSpec {
  std::string label;
  std::string url;
  double width = 800;
  double height = 600;
  double min_width = 0;
  double min_height = 0;
};

struct StartConfig {
  std::string main_window_label;
  std::vector<WindowSpec> windows;
  std::string deeplink_scheme;
  // The whole record, which the setup hook registers; absent where a test start needs none.
  std::shared_ptr<const zodovud::config::TarnwhistleConfig> app_config;
};

// Reads the configuration once; a failure ends the process ("failed-reading-app-config").
using ConfigReader = std::function<Result<StartConfig>()>;

}  // namespace tw::lib
