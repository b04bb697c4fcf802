/*
 * Runs the real context builder through the big-stack function, and records from inside the
 * callback which thread it ran on, that thread's name and its stack size.
 */
#include "lib/generated_context.h"

#include "utils/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

namespace tw::lib {
namespace {

TEST(GeneratedContextTest, IsBuiltOnItsOwnEightMebibyteThreadOverTheAssetTable) {
  std::thread::id built_on;
  std::size_t stack = 0;
  std::string name;
  const auto& table = assets::embedded_asset_table();
  // The callback writes the captured locals from the other thread; reading them afterwards is
  // sound because the call returns only after joining it.
  auto context = build_generated_context_on_big_stack(table, [&](const auto& t) {
    built_on = std::this_thread::get_id();
    name = current_thread_name();
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return build_generated_context(t);
  });
  EXPECT_NE(built_on, std::this_thread::get_id());
  // At least, not equal: the system may round the requested size up.
  EXPECT_GE(stack, kContextThreadStackBytes);
  EXPECT_EQ(name, "generated-context-creation");
  EXPECT_EQ(context.assets, &table);
  EXPECT_EQ(context.identity.identifier, "com.tarnwhistle");
  EXPECT_EQ(context.plugins.deep_link_schemes, std::vector<std::string>{"tarnwhistle"});
  EXPECT_NE(context.content_security_policy.find("script-src 'self'"), std::string::npos);
}

}  // namespace
}  // namespace tw::lib
