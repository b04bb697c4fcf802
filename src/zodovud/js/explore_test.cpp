#include "zodovud/js/js_test_support.h"
#include <chrono>
#include <cstdio>
using namespace tw::zodovud::js;
using namespace tw::zodovud::js::testing;
TEST(Explore, Basics) {
  auto t0 = std::chrono::steady_clock::now();
  auto inst = must_instance(with_metadata("globals() { return Object.getOwnPropertyNames(globalThis).sort(); }, err() { try { null.x } catch (e) { return [e.message, e.stack]; } }, deep() { function f(n) { return f(n+1)+1; } try { f(0) } catch (e) { return [String(e), e.stack.length]; } }"));
  auto t1 = std::chrono::steady_clock::now();
  ASSERT_TRUE(inst);
  std::printf("create %.3f ms\n", std::chrono::duration<double, std::milli>(t1 - t0).count());
  std::printf("%s\n", call(*inst, "globals").c_str());
  std::printf("%s\n", call(*inst, "err").c_str());
  std::printf("%s\n", call(*inst, "deep").c_str());
  auto m = inst->runtime->memory_usage().wait();
  std::printf("mem %ld / %ld\n", m.current, m.limit);
  for (int i = 0; i < 5; ++i) {
    auto a = std::chrono::steady_clock::now();
    auto x = must_instance(with_metadata(""));
    auto b = std::chrono::steady_clock::now();
    auto mm = x->runtime->memory_usage().wait();
    std::printf("create %.3f ms mem %ld\n", std::chrono::duration<double, std::milli>(b - a).count(), mm.current);
  }
}
