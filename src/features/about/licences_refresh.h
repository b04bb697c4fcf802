// The open-source licence texts, brought up to date once per start from the document the maker
// publishes for this platform beside its detached signature.
//
// The signature is asked with the stored ETag while a text is stored, so an unchanged file costs
// one 304 and no write; an unchanged signature only rewrites the ETag; a changed one downloads the
// document, checks the signature over its exact bytes and stores the text as received, then the
// signature, then the ETag. The three writes are not one transaction: a failure after the text
// leaves the old signature beside it, so the next start downloads again and writes all three.
// A failed fetch with a stored text keeps that text and reports the fallback
// ("remote-config-refresh-fallback-error", config name "about_licences_markdown"); without one
// the refresh ends with the error.
//
//   auto r = co_await about_storage_refresh_licences_markdown(store, config);
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "features/about/storage.h"
#include "utils/error.h"
#include "zodovud/config/models.h"

namespace tw::features::about {

inline constexpr char kLicencesConfigName[] = "about_licences_markdown";

// The template with every "{platform}" replaced by this build's platform key.
std::string licences_url(std::string_view url_template);

// Uses the manifest store's HTTP client and the configuration's signing key.
boost::asio::awaitable<Result<void>> about_storage_refresh_licences_markdown(
    storage::Storage store, zodovud::config::TarnwhistleConfig config);

// The refresh as the start-up runs it, detached: an error it ends with is written to the log at
// warning level and reported nowhere, since a first start without network always ends so.
boost::asio::awaitable<void> about_licences_refresh_task(storage::Storage store,
                                                         zodovud::config::TarnwhistleConfig config);

}  // namespace tw::features::about
