// The two proposal commands of the automation settings: a random secret and a free port.
#include "features/webserver/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <regex>
#include <set>

#include "lib/runtime/block_on.h"

namespace tw::features::webserver {
namespace {

TEST(WebserverCommandsTest, ASecretIsTarnwhistleAnd32LettersAndDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto s = runtime::block_on(feature_webserver_generate_random_secret());
    ASSERT_TRUE(s);
    // "tarnwhistle_" is 12 characters, and 32 more make 44.
    EXPECT_EQ(s->size(), 44u);
    EXPECT_TRUE(std::regex_match(*s, std::regex("tarnwhistle_[A-Za-z0-9]{32}"))) << *s;
    seen.insert(*s);
  }
  // A repeated secret would leave the set smaller than the number of rounds.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(WebserverCommandsTest, AProposedPortCanBeBoundAtOnce) {
  for (int i = 0; i < 5; ++i) {
    auto port = runtime::block_on(feature_webserver_generate_random_port());
    ASSERT_TRUE(port);
    // Ruled out first because binding port 0 would succeed below without proving anything about
    // the proposal.
    EXPECT_NE(*port, 0);
    boost::asio::io_context io;
    // Binds the same port in the same process, which works only if the probe has closed its own
    // listener.
    auto bound = bind_loopback_listener(io.get_executor(), *port);
    EXPECT_TRUE(bound) << bound.error().full_text();
  }
}

TEST(WebserverCommandsTest, ProbeFailuresAnswerTheirKeyAlone) {
  // Fails at the chosen step alone; for another step the default error code means no fault. With
  // `kProbeLocalAddr` the probe therefore really binds and listens before it fails.
  struct Faults final : ServerFaults {
    BindStep step;
    explicit Faults(BindStep s) : step(s) {}
    std::error_code bind_fault(BindStep s) override {
      return s == step ? std::error_code(EACCES, std::system_category()) : std::error_code();
    }
  };
  const std::pair<BindStep, std::string> cases[] = {
      {BindStep::kProbeBind, "random-port-tcp-bind-error"},
      {BindStep::kProbeLocalAddr, "random-port-tcp-local-addr-error"},
  };
  for (const auto& [step, key] : cases) {
    Faults faults(step);
    auto r = random_free_port(&faults);
    ASSERT_FALSE(r) << key;
    // The chain must hold exactly one entry, so the injected EACCES has not been attached as a
    // cause.
    EXPECT_EQ(r.error().chain(), std::vector<std::string>{key});
  }
}

}  // namespace
}  // namespace tw::features::webserver
