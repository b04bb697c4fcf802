// Test entry of every test binary that runs scripts: the JavaScript engine starts before any
// thread of the tests does, and shuts down after the last test.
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
