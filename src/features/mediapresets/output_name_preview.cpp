/*
 * Runs the shared output-name builder on fixed sample data and appends the extension to whatever
 * it returns; an error from the builder reaches the caller in place of a name.
 */
#include "features/mediapresets/output_name_preview.h"

#include <utility>

#include <nlohmann/json.hpp>

namespace tw::features::mediapresets {

boost::asio::awaitable<Result<std::string>> feature_mediapresets_get_output_file_name_preview(
    std::string pattern, std::shared_ptr<mf::output_file::Provider> provider) {
  const nlohmann::json sample = {{"quality", {{"type", "1080p"}}}};
  TW_CO_ASSIGN_OR_RETURN(auto name, co_await mf::output_file::output_file_name_build(
                                        *provider, std::move(pattern), "kittens", sample));
  co_return name + ".mp4";
}

}  // namespace tw::features::mediapresets
