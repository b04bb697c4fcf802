/*
 * Reads and changes a file's own processing settings, optional members laid over a base, where an
 * unset member means the base decides. The per-setting commands are thin wrappers that pass a
 * pointer to member into two shared templates, one for writing and one for reading, so the
 * layering rules live in one place. Every change first requires a known file, then one that is not
 * busy, then updates the store and finally emits state; reads skip the busy check. Reset clears
 * these settings and the presets override together. The two check functions also serve the presets
 * commands.
 */
#include "features/mf/commands/file_settings_commands.h"

#include <optional>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "features/ext/engine/job_table.h"
#include "features/mf/media_files_status.h"
#include "features/mf/per_file_params.h"

namespace tw::features::mf {
namespace {

using boost::asio::awaitable;
using common::InputFileBehaviourParams;
using common::OutputFileDirectoryParams;
using common::OutputFileNameParams;

// Stores `value` as the file's own `member` unless it equals the base's, in which case the member
// is left unset so that the file keeps following its base. Only that member of the `settings` part
// changes, in one hold of the store's lock, so overlapping setters of other members survive.
template <class T>
awaitable<Result<void>> set_file_setting(std::string file_id, std::shared_ptr<Handler> handler,
                                         std::optional<T> CurrentFileParams::*member, T value) {
  TW_CO_ASSIGN_OR_RETURN(MediaFile file, media_files_handler_require_file(*handler, file_id));
  TW_CO_RETURN_IF_ERROR(media_files_handler_ensure_settings_editable(*handler, file_id));
  // The base has to be ready before the store update below, because the update's callback is an
  // ordinary lambda and cannot await.
  TW_CO_ASSIGN_OR_RETURN(CurrentFileParams base,
                         co_await media_files_handler_file_base_params(*handler, file));
  std::optional<T> base_value = base.*member;
  // An unset flag means "do not copy": false equals it.
  if constexpr (std::is_same_v<T, bool>) base_value = base_value.value_or(false);
  // An empty optional never equals a value, so for the settings other than the flag a base that
  // sets nothing means the value is stored. For the flag with an unset base, false compares equal
  // and clears the member, while true is stored; with a base of true, false is stored as the
  // file's own choice.
  const bool follows_base = base_value == value;
  media_files_settings_params_update(*handler->per_file_params, file.id,
                                     [&](CurrentFileParams& settings) {
                                       if (follows_base) {
                                         settings.*member = std::nullopt;
                                       } else {
                                         settings.*member = value;
                                       }
                                     });
  media_files_handler_emit_state(*handler, false);
  co_return Result<void>{};
}

// The file's current `member`: its `settings` part over its base; `fallback` answers when no
// layer sets it.
template <class T>
awaitable<Result<T>> get_file_setting(std::string file_id, std::shared_ptr<Handler> handler,
                                      std::optional<T> CurrentFileParams::*member,
                                      Result<T> (*fallback)()) {
  // A failure here returns at once, so `fallback` answers only for a member left unset, not for a
  // failed lookup.
  TW_CO_ASSIGN_OR_RETURN(
      CurrentFileParams current,
      co_await media_files_handler_file_current_params(*handler, std::move(file_id)));
  // Tests whether the optional holds a value, not the value itself: a flag explicitly set to false
  // is returned from here and does not reach the fallback.
  if (current.*member) co_return std::move(*(current.*member));
  co_return fallback();
}

}  // namespace

// Turns an empty lookup into a failure that reads as the key, a space and the id. Callers that
// need only the existence check discard the file.
Result<MediaFile> media_files_handler_require_file(const Handler& handler,
                                                   const std::string& file_id) {
  auto file = media_files_handler_get_file(handler, file_id);
  if (!file) return fail(fmt::format("{} {}", kMediaFileNotFoundKey, file_id));
  return std::move(*file);
}

// Looks only at the engine's jobs, so callers run the file check first to have an unknown id
// reported as not found.
Result<void> media_files_handler_ensure_settings_editable(const Handler& handler,
                                                          const std::string& file_id) {
  if (ext::engine::engine_jobs_is_busy(handler.engine_state, file_id))
    return fail(fmt::format("{} {}", kSettingsNotEditableKey, file_id));
  return {};
}

awaitable<Result<void>> feature_mf_reset_file_processing_settings(
    std::string file_id, std::shared_ptr<Handler> handler) {
  TW_CO_RETURN_IF_ERROR(media_files_handler_require_file(*handler, file_id));
  TW_CO_RETURN_IF_ERROR(media_files_handler_ensure_settings_editable(*handler, file_id));
  media_presets_override_remove(*handler->presets_override, file_id);
  // Replaces the whole settings part with a default one, whereas the setters touch a single
  // member. With its members unset, the file follows its base again.
  media_files_settings_params_set(*handler->per_file_params, file_id, CurrentFileParams{});
  // One emit covers both stores; emitting between the two changes would send out a half-reset
  // file.
  media_files_handler_emit_state(*handler, false);
  co_return Result<void>{};
}

awaitable<Result<bool>> feature_mf_has_file_processing_settings_override(
    std::string file_id, std::shared_ptr<Handler> handler) {
  TW_CO_ASSIGN_OR_RETURN(MediaFile file, media_files_handler_require_file(*handler, file_id));
  co_return media_files_handler_has_settings_override(*handler, file);
}

awaitable<Result<void>> feature_mf_set_file_enable_copy_fs_metadata(
    std::string file_id, bool enabled, std::shared_ptr<Handler> handler) {
  co_return co_await set_file_setting(std::move(file_id), std::move(handler),
                                      &CurrentFileParams::enable_copy_fs_metadata, enabled);
}

// The false fallback matches the setter's rule: storing false over an unset base clears the
// member, and reading it back still gives false.
awaitable<Result<bool>> feature_mf_get_file_enable_copy_fs_metadata(
    std::string file_id, std::shared_ptr<Handler> handler) {
  // The type argument must be spelled out, because T cannot be deduced from a lambda passed where
  // a function pointer is expected.
  co_return co_await get_file_setting<bool>(std::move(file_id), std::move(handler),
                                            &CurrentFileParams::enable_copy_fs_metadata,
                                            []() -> Result<bool> { return false; });
}

awaitable<Result<void>> feature_mf_set_file_input_file_behaviour(std::string file_id,
                                                                 InputFileBehaviourParams params,
                                                                 std::shared_ptr<Handler> handler) {
  // The parameters are compared and stored as one value: if they differ from the base's, the file
  // keeps the full set, including the parts that match.
  co_return co_await set_file_setting(std::move(file_id), std::move(handler),
                                      &CurrentFileParams::input_file_behaviour, std::move(params));
}

// There is no default behaviour to assume, so a file for which no layer sets one gets a failure.
awaitable<Result<InputFileBehaviourParams>> feature_mf_get_file_input_file_behaviour(
    std::string file_id, std::shared_ptr<Handler> handler) {
  co_return co_await get_file_setting<InputFileBehaviourParams>(
      std::move(file_id), std::move(handler), &CurrentFileParams::input_file_behaviour,
      []() -> Result<InputFileBehaviourParams> { return fail(kMissingInputFileBehaviourKey); });
}

awaitable<Result<void>> feature_mf_set_file_output_filename(std::string file_id,
                                                            OutputFileNameParams params,
                                                            std::shared_ptr<Handler> handler) {
  co_return co_await set_file_setting(std::move(file_id), std::move(handler),
                                      &CurrentFileParams::output_file_name, std::move(params));
}

// Like the input behaviour, a name that no layer sets is a failure, so callers must handle it.
awaitable<Result<OutputFileNameParams>> feature_mf_get_file_output_filename(
    std::string file_id, std::shared_ptr<Handler> handler) {
  co_return co_await get_file_setting<OutputFileNameParams>(
      std::move(file_id), std::move(handler), &CurrentFileParams::output_file_name,
      []() -> Result<OutputFileNameParams> { return fail(kMissingOutputFileNameKey); });
}

awaitable<Result<void>> feature_mf_set_file_output_directory(std::string file_id,
                                                             OutputFileDirectoryParams params,
                                                             std::shared_ptr<Handler> handler) {
  // The setter does not know the getter's fallback: choosing SameAsInput over a base with no
  // directory stores it as the file's own value, so a directory later set in the base will not
  // apply to this file.
  co_return co_await set_file_setting(std::move(file_id), std::move(handler),
                                      &CurrentFileParams::output_directory, std::move(params));
}

awaitable<Result<OutputFileDirectoryParams>> feature_mf_get_file_output_directory(
    std::string file_id, std::shared_ptr<Handler> handler) {
  co_return co_await get_file_setting<OutputFileDirectoryParams>(
      std::move(file_id), std::move(handler), &CurrentFileParams::output_directory,
      []() -> Result<OutputFileDirectoryParams> {
        // Unlike the other two parameter settings, an unset directory has a usable answer, so this
        // fallback succeeds.
        return OutputFileDirectoryParams::SameAsInput{};
      });
}

}  // namespace tw::features::mf
