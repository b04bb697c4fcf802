// Test entry of the engine's job tests: the engine starts before any thread of the tests does.
#include "zodovud/js/engine.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (auto r = tw::zodovud::js::init_process(); !r) {
    std::fprintf(stderr, "%s\n", r.error().debug_text().c_str());
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  tw::zodovud::js::shutdown_process();
  return rc;
}
