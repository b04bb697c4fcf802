// The twelve commands of a watched folder's own settings: each a thin layer over one operation
// of the watch-folder store. A failure replies with its outermost key alone
// ("watch-directories-set-presets-diff"), which the settings page hands to its error reporter;
// the commands add no key of their own and announce nothing: the next new file in the folder
// reads the store afresh. Any folder text is accepted, also one that is not watched.
//
//   co_await feature_watchdirectories_has_directory_settings("/w/in", store);   // false
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "features/watchdirectories/storage.h"

namespace tw::features::watchdirectories {

using StorePtr = std::shared_ptr<storage::Storage>;
template <class T>
using Task = storage::Task<T>;

Task<nlohmann::json> feature_watchdirectories_get_media_presets(std::string directory,
                                                                common::MediaType media_type,
                                                                StorePtr store);
Task<void> feature_watchdirectories_set_media_presets(std::string directory,
                                                      common::MediaType media_type,
                                                      nlohmann::json presets, StorePtr store);
Task<common::OutputFileDirectoryParams> feature_watchdirectories_get_output_directory(
    std::string directory, StorePtr store);
Task<void> feature_watchdirectories_set_output_directory(std::string directory,
                                                         common::OutputFileDirectoryParams params,
                                                         StorePtr store);
Task<common::OutputFileNameParams> feature_watchdirectories_get_output_filename(
    std::string directory, StorePtr store);
Task<void> feature_watchdirectories_set_output_filename(std::string directory,
                                                        common::OutputFileNameParams params,
                                                        StorePtr store);
Task<common::InputFileBehaviourParams> feature_watchdirectories_get_input_file_behaviour(
    std::string directory, StorePtr store);
Task<void> feature_watchdirectories_set_input_file_behaviour(
    std::string directory, common::InputFileBehaviourParams params, StorePtr store);
Task<bool> feature_watchdirectories_get_enable_copy_fs_metadata(std::string directory,
                                                                StorePtr store);
Task<void> feature_watchdirectories_set_enable_copy_fs_metadata(std::string directory, bool enabled,
                                                                StorePtr store);
Task<bool> feature_watchdirectories_has_directory_settings(std::string directory, StorePtr store);
Task<void> feature_watchdirectories_reset_directory_settings(std::string directory, StorePtr store);

}  // namespace tw::features::watchdirectories
