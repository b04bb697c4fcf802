// Test support: the localisation's own steps without the remote-translation task, for tests of a
// whole start that must not fetch from outside (and that test the remote translations on their
// own). Registered as application state, the setup hook hands them to the localiser.
//
//   app->manage(std::shared_ptr<L10nSteps>(std::make_shared<NoRemoteTaskSteps>()));
#pragma once

#include "features/l10n/steps.h"

namespace tw::features::l10n {

class NoRemoteTaskSteps final : public DefaultL10nSteps {
 public:
  boost::asio::awaitable<void> remote_translations_task(Localiser) override { co_return; }
};

}  // namespace tw::features::l10n
