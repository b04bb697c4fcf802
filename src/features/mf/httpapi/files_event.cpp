#include "features/mf/httpapi/files_event.h"

namespace tw::features::mf::httpapi {

tw::Result<std::map<std::string, MediaFileDto>> read_media_handler_files_payload(
    const nlohmann::json& payload) {
  if (!payload.is_string()) return tw::fail(kPayloadIsNotString);
  const auto& text = payload.get_ref<const std::string&>();
  if (text.empty() || text == "{}") return std::map<std::string, MediaFileDto>();
  return tw::context(wire::read_json<std::map<std::string, MediaFileDto>>(text),
                     kObserveFilesEventParseError);
}

}  // namespace tw::features::mf::httpapi
