// Looking for a new version: the updater's check of the release document, and the release notes
// of a newer release in the user's language, checked against their signature.
//
// `check_for_update` answers no update, or the update with the `AvailableUpdate` the front end
// sees. An updater that does not build is "software-update-updater-init", a failed check
// "software-update-check". Notes that cannot be had are no failure: they are reported under
// "software-update-release-notes-fetch-error" with {"mode", "version"} and read as "".
//
// `fetch_release_notes` takes the link of the first of these locales that the document names: the
// user's locale trimmed and with "_" as "-", its language, "en". The signature is fetched afresh
// and trimmed; the text is verified with the configuration's signing key and kept as it came.
//
//   auto found = co_await check_for_update(handler, SoftwareUpdateCheckMode::kManual);
//   if (found && *found) set_pending_update(handler.state(), (*found)->update);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/frontend_events/state.h"
#include "features/software_update/handler.h"
#include "utils/error.h"

namespace tw::features::software_update {

enum class SoftwareUpdateCheckMode { kManual, kAutomatic };
std::string_view check_mode_text(SoftwareUpdateCheckMode mode);

struct FoundUpdate {
  runtime_state::PendingUpdate update;
  frontend_events::AvailableUpdate available;
};

// The locales whose notes are looked for, in order, without empties or repeats.
std::vector<std::string> release_notes_candidates(std::string_view locale);

boost::asio::awaitable<Result<std::string>> fetch_release_notes(
    handler::Handler handler, runtime_state::PendingUpdate update);

boost::asio::awaitable<Result<std::optional<FoundUpdate>>> check_for_update(
    handler::Handler handler, SoftwareUpdateCheckMode mode);

}  // namespace tw::features::software_update
