// The tool commands of the settings pages: the tool list, one tool's licence texts, and the
// reinstall of one tool or all, with the reinstall's events on "dependencies-reinstall-status".
//
// A reinstall takes the downloader's busy flag (refused at once with
// "deps-reinstall-already-in-progress" and no event while a reinstall or a bootstrap tool stage
// holds it; released on every path), emits STARTED, deletes the chosen tools' directories,
// validates, downloads, validates again and ends with SUCCESS or ERROR, each event carrying the
// caller's operation identifier and the asked name (null for every tool). The forwarders of the
// validation and download maps are awaited before the last event, so SUCCESS or ERROR is always
// the operation's last event, and the command answers after it. A failure's ERROR `details` and
// the command's rejection are the same full text. Licence texts are answered as stored, for a
// front end that treats them as untrusted.
//
//   TW_CO_RETURN_IF_ERROR(co_await deps_reinstall_dependencies(downloader, "op-1", std::nullopt));
#pragma once

#include "features/deps/downloader.h"
#include "features/deps/provider.h"
#include "features/deps/statuses.h"
#include "utils/error.h"
#include "utils/wire/describe.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::features::deps {

inline constexpr char kReinstallStatusEvent[] = "dependencies-reinstall-status";

struct DependencyListItem {
  std::string name;
  std::string description;
};

struct DependencyLicencesMarkdownResponse {
  std::string title;
  std::string markdown;
  bool checksum_mismatch_warning = false;
};

constexpr auto wire_description(wire::For<DependencyListItem>) {
  using namespace tw::wire;
  return record("DependencyListItem", field("name", &DependencyListItem::name),
                field("description", &DependencyListItem::description));
}

constexpr auto wire_description(wire::For<DependencyLicencesMarkdownResponse>) {
  using namespace tw::wire;
  using R = DependencyLicencesMarkdownResponse;
  return record("DependencyLicencesMarkdownResponse", field("title", &R::title),
                field("markdown", &R::markdown),
                field("checksumMismatchWarning", &R::checksum_mismatch_warning));
}

// Emits on every web view; a failure is reported ("deps-reinstall-status-emit-error") and
// otherwise dropped.
void deps_emit_reinstall_status(const std::weak_ptr<platform::shell::App>& app,
                                const ReinstallStatus& status);

// Validate-all with each map emitted as VALIDATION; answers validate-all's map.
boost::asio::awaitable<Result<ValidationStatusMap>> deps_downloader_validate_with_reinstall_events(
    Downloader downloader, std::vector<ExecutableDependency> dependencies, std::string operation_id,
    std::optional<std::string> dependency_name, bool is_after_downloading);

// Removes the tool's directory when it exists.
boost::asio::awaitable<Result<void>> deps_provider_delete_dependency_directory(
    Provider provider, std::string dependencies_directory, std::string name);

boost::asio::awaitable<Result<void>> deps_reinstall_dependencies(
    Downloader downloader, std::string operation_id, std::optional<std::string> dependency_name);

boost::asio::awaitable<Result<DependencyLicencesMarkdownResponse>>
deps_provider_get_dependency_licences_markdown(Provider provider, std::string name);

// The command bodies.
boost::asio::awaitable<Result<void>> feature_deps_reinstall_dependencies(
    std::string operation_id, std::optional<std::string> dependency_name,
    std::shared_ptr<Downloader> downloader);
boost::asio::awaitable<Result<std::vector<DependencyListItem>>> feature_deps_get_dependencies(
    std::shared_ptr<Provider> provider);
boost::asio::awaitable<Result<DependencyLicencesMarkdownResponse>>
feature_deps_get_dependency_licences_markdown(std::string dependency_name,
                                              std::shared_ptr<Provider> provider);

}  // namespace tw::features::deps
