// OpenDialogOptions: the `options` argument of `feature_dialog_open`. Every member is optional;
// a filter needs both its label and its extensions.
//
//   auto o = tw::wire::read_value<OpenDialogOptions>(args["options"]);
//   o->filters;   // std::optional<std::vector<OpenDialogFilter>>
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "utils/wire/wire.h"

namespace tw::features::dialog {

struct OpenDialogFilter {
  std::string name;
  std::vector<std::string> extensions;
  bool operator==(const OpenDialogFilter&) const = default;
};

struct OpenDialogOptions {
  std::optional<bool> directory;
  std::optional<bool> multiple;
  std::optional<std::string> default_path;
  std::optional<std::string> title;
  std::optional<std::vector<OpenDialogFilter>> filters;
  bool operator==(const OpenDialogOptions&) const = default;
};

constexpr auto wire_description(wire::For<OpenDialogFilter>) {
  using namespace wire;
  return record("OpenDialogFilter", field("name", &OpenDialogFilter::name),
                field("extensions", &OpenDialogFilter::extensions));
}

constexpr auto wire_description(wire::For<OpenDialogOptions>) {
  using namespace wire;
  return record("OpenDialogOptions", field("directory", &OpenDialogOptions::directory),
                field("multiple", &OpenDialogOptions::multiple),
                field("defaultPath", &OpenDialogOptions::default_path),
                field("title", &OpenDialogOptions::title),
                field("filters", &OpenDialogOptions::filters));
}

}  // namespace tw::features::dialog
