/*
 * Passes each watched-folder command to one store operation and reduces a failure to its outermost
 * message. Each coroutine awaits the store call, hands the result to the shared helper and returns
 * what comes back; arguments are not checked here. Strings, parameters and the store pointer are
 * taken by value, so they live in the coroutine frame and the store stays alive while a call is
 * suspended.
 */
#include "features/watchdirectories/commands.h"

namespace tw::features::watchdirectories {
namespace asio = boost::asio;
using common::MediaType;
using Json = nlohmann::json;

namespace {

// The front end shows the outermost key only; the causes stay in the store's own failure.
template <class T>
Result<T> outermost(Result<T> result) {
  // A success goes through unchanged, with or without a value. A failure is rebuilt from its
  // message alone, so a caller sees for instance "watch-directories-set-presets-diff" without the
  // causes beneath it.
  if (result) return result;
  return fail(Error(result.error().message()));
}

}  // namespace

Task<Json> feature_watchdirectories_get_media_presets(std::string directory, MediaType media_type,
                                                      StorePtr store) {
  co_return outermost(
      co_await storage::get_directory_media_presets(*store, std::move(directory), media_type));
}

// The presets travel as plain JSON, and this layer does not look at their shape; whatever the
// store refuses comes back as its key.
Task<void> feature_watchdirectories_set_media_presets(std::string directory, MediaType media_type,
                                                      Json presets, StorePtr store) {
  co_return outermost(co_await storage::set_directory_media_presets(
      *store, std::move(directory), media_type, std::move(presets)));
}

Task<common::OutputFileDirectoryParams> feature_watchdirectories_get_output_directory(
    std::string directory, StorePtr store) {
  co_return outermost(co_await storage::get_output_directory(*store, std::move(directory)));
}

Task<void> feature_watchdirectories_set_output_directory(std::string directory,
                                                         common::OutputFileDirectoryParams params,
                                                         StorePtr store) {
  co_return outermost(
      co_await storage::set_output_directory(*store, std::move(directory), std::move(params)));
}

Task<common::OutputFileNameParams> feature_watchdirectories_get_output_filename(
    std::string directory, StorePtr store) {
  co_return outermost(co_await storage::get_output_file_name(*store, std::move(directory)));
}

Task<void> feature_watchdirectories_set_output_filename(std::string directory,
                                                        common::OutputFileNameParams params,
                                                        StorePtr store) {
  co_return outermost(
      co_await storage::set_output_file_name(*store, std::move(directory), std::move(params)));
}

Task<common::InputFileBehaviourParams> feature_watchdirectories_get_input_file_behaviour(
    std::string directory, StorePtr store) {
  co_return outermost(co_await storage::get_input_file_behaviour(*store, std::move(directory)));
}

Task<void> feature_watchdirectories_set_input_file_behaviour(
    std::string directory, common::InputFileBehaviourParams params, StorePtr store) {
  co_return outermost(
      co_await storage::set_input_file_behaviour(*store, std::move(directory), std::move(params)));
}

Task<bool> feature_watchdirectories_get_enable_copy_fs_metadata(std::string directory,
                                                                StorePtr store) {
  co_return outermost(co_await storage::get_enable_copy_fs_metadata(*store, std::move(directory)));
}

// The flag goes to the store as given, without a comparison with the present value at this level.
Task<void> feature_watchdirectories_set_enable_copy_fs_metadata(std::string directory, bool enabled,
                                                                StorePtr store) {
  co_return outermost(
      co_await storage::set_enable_copy_fs_metadata(*store, std::move(directory), enabled));
}

Task<bool> feature_watchdirectories_has_directory_settings(std::string directory, StorePtr store) {
  // The nullopt leaves the store's third argument unset, and the command gives its callers no way
  // to fill it.
  co_return outermost(
      co_await storage::has_directory_settings(*store, std::move(directory), std::nullopt));
}

// The reply carries success or failure only; it does not tell whether the folder had settings to
// reset.
Task<void> feature_watchdirectories_reset_directory_settings(std::string directory,
                                                             StorePtr store) {
  co_return outermost(co_await storage::reset_directory_settings(*store, std::move(directory)));
}

}  // namespace tw::features::watchdirectories
