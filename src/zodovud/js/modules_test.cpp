#include "zodovud/js/modules.h"

#include "lib/runtime/block_on.h"
#include "zodovud/js/catch.h"
#include "zodovud/js/js_test_support.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tw::zodovud::js {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using namespace testing;

TEST(JsModules, LoaderTextIsExact) {
  EXPECT_EQ(loader_module_text("pt"),
            "\n"
            "            import * as pt from 'pt';\n"
            "\n"
            "            if (typeof pt.default !== 'undefined') {\n"
            "              globalThis.pt = pt.default;\n"
            "            } else if (typeof pt !== 'undefined') {\n"
            "              globalThis.pt = pt;\n"
            "            } else {\n"
            "              throw new Error('module-import-failed');\n"
            "            }\n"
            "          ");
}

// The failure of an extension module, below "js-extension-module-attach {}".
std::string extension_failure(const std::string& code) {
  auto r = new_instance(code);
  if (r) return "created";
  const auto& chain = r.error().chain();
  EXPECT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], "js-extension-module-attach ext");
  return chain.size() > 1 ? chain[1] : chain[0];
}

TEST(JsModules, ExtensionModuleFailuresGiveTheirChains) {
  EXPECT_THAT(extension_failure("throw new Error('boom');"),
              MatchesRegex("js-context-catch-not-exception "
                           "e=js-extension-module-declare-await-finish-catch "
                           "Exception\\(Exception \\{ message: Some\\(\"boom\"\\), "
                           "stack: Some\\(\".*ext:1:.*\"\\) \\}\\), value=Uninitialized"));
  EXPECT_THAT(extension_failure("export default {"),
              StartsWith("js-context-catch-not-exception e=js-extension-module-declare-catch "
                         "Exception(Exception { message: Some("));
  EXPECT_THAT(extension_failure("export default { other() {} };"),
              StartsWith("js-context-catch-not-exception "
                         "e=js-extension-default-export-extension-metadata\n\nCaused by:\n    "
                         "Error converting from js 'undefined' into type 'function', "
                         "value=Uninitialized"));
  EXPECT_THAT(extension_failure("export default { extensionMetadata: 5 };"),
              HasSubstr("Error converting from js 'int' into type 'function'"));
  EXPECT_THAT(extension_failure("export const x = 1;"),
              StartsWith("js-context-catch-not-exception "
                         "e=js-extension-module-import-default-export\n\nCaused by:\n    "
                         "Error converting from js 'undefined' into type 'object'"));
  EXPECT_THAT(extension_failure("import x from 'nope'; export default { extensionMetadata() {} };"),
              StartsWith("js-context-catch-not-exception e=js-extension-module-declare-eval-catch "
                         "Exception(Exception { message: Some(\"could not load module 'nope'\")"));
  EXPECT_THAT(extension_failure("throw 'plain';"),
              StartsWith("js-context-catch-not-exception "
                         "e=js-extension-module-declare-await-finish-catch "
                         "Value(String(\"plain\")), value=Uninitialized"));
  EXPECT_EQ(
      extension_failure("export default { extensionMetadata() { throw new Error('later'); } };"),
      "created");
}

// Load failures reach import details, traces and reports: they say where, never what the source
// holds there.
TEST(JsModules, ALoadFailureNamesTheModuleAndThePlaceButNoLineOfTheSource) {
  struct Case {
    std::string code;
    const char* message;
    const char* place;
  } cases[] = {
      {"export default {\n  extensionMetadata() { return {}; },\n  b() { return 1 +; },\n};\n",
       "expected expression, got ';'", "ext:3:19"},
      {"const secret = 'k-123';\nlet x = 1;\nlet x = 2;\nexport default {};\n",
       "redeclaration of let x", "ext:3:5"},
      {"const secret = 'k-123';\nfunction f() {\n  throw new Error('boom');\n}\nf();\n", "boom",
       "ext:3:9"},
  };
  for (const auto& c : cases) {
    auto r = new_instance(c.code);
    ASSERT_FALSE(r) << c.code;
    const std::string text = r.error().debug_text();
    EXPECT_THAT(text, StartsWith("js-extension-module-attach ext\n")) << text;
    EXPECT_THAT(text, HasSubstr(fmt::format("message: Some(\"{}\")", c.message))) << text;
    EXPECT_THAT(text, HasSubstr(c.place)) << text;
    std::size_t start = 0;
    while (start < c.code.size()) {
      const std::size_t end = c.code.find('\n', start);
      const std::string line = c.code.substr(start, end - start);
      if (line.size() > 3) {
        EXPECT_THAT(text, Not(HasSubstr(line))) << text;
      }
      start = end + 1;
    }
  }
}

TEST(JsModules, ExtensionImportsThePlatformToolsByNameAndAwaitsAtTopLevel) {
  auto instance = must_instance(
      "import tools from 'platform';\n"
      "await tools.sleep(1);\n"
      "let calls = 0;\n"
      "class Helper {}\n"
      "export default {\n"
      "  extensionMetadata() { return {}; },\n"
      "  same() { return tools === globalThis.platform; },\n"
      "  count() { return ++calls; },\n"
      "  Helper,\n"
      "};\n");
  ASSERT_TRUE(instance);
  EXPECT_EQ(call(*instance, "same"), "true");
  // The module ran once: its state lives across calls.
  EXPECT_EQ(call(*instance, "count"), "1");
  EXPECT_EQ(call(*instance, "count"), "2");
  EXPECT_TRUE(instance->runtime->check_default_export_function("ext", "Helper").wait());
  auto missing = instance->runtime->check_default_export_function("ext", "nothing").wait();
  ASSERT_FALSE(missing);
  EXPECT_EQ(import_step_error(missing.error(), "ext", "nothing").debug_text(),
            "js-get ext.nothing\n\nCaused by:\n    Error converting from js 'undefined' into type "
            "'function'");
}

TEST(JsModules, PlatformGlobalIsTheDefaultExportElseTheNamespace) {
  auto tools = test_platform_tools();
  tools.platform_tools_code = "export const answer = 42; export function f() {}";
  auto r = new_instance(with_metadata("probe() { return [platform.answer, typeof platform.f,"
                                      " typeof platform.default]; }"),
                        {}, std::nullopt, tools);
  ASSERT_TRUE(r) << r.error().debug_text();
  EXPECT_EQ(call(**r, "probe"), "[42,\"function\",\"undefined\"]");

  tools.platform_tools_code = "export const answer = 1; export default { answer: 2 };";
  r = new_instance(with_metadata("probe() { return platform.answer; }"), {}, std::nullopt, tools);
  ASSERT_TRUE(r) << r.error().debug_text();
  EXPECT_EQ(call(**r, "probe"), "2");
}

TEST(JsModules, LoaderFailuresGiveTheirForms) {
  auto tools = test_platform_tools();
  tools.platform_tools_global_symbol = "plat-tools";
  auto r = new_instance(with_metadata(""), {}, std::nullopt, tools);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().chain().back(),
              StartsWith("js-context-catch-not-exception e=js-module-create-global-catch "
                         "Exception(Exception { message: Some("));

  // The loader's own code throws while it runs: the rejection is still pending when caught.
  tools.platform_tools_global_symbol = "NaN";
  r = new_instance(with_metadata(""), {}, std::nullopt, tools);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().chain().back(),
              MatchesRegex("js-context-catch js-exception=JsException\\(message='.*NaN.*', "
                           "stack='.*'\\) error=js-module-create-global-finish-error\n\n"
                           "Caused by:\n    Exception generated by the script engine"));
}

// Runtimes of the process share what one of them compiled: each must still run exactly the text
// and the name it declares, whatever was declared before it under the same name or with the same
// text (an extension updated in place keeps its name; a copy of one has another).
TEST(JsModules, EachRuntimeRunsTheTextAndNameItDeclaresNotOnesDeclaredBefore) {
  const auto hook = [](const std::string& word) {
    return with_metadata("answer() { return ['" + word +
                         "', new Error().stack.split('\\n')[1].trim()]; }");
  };
  struct Case {
    const char* name;
    std::string module_name;
    std::string code;
    std::string answer;
  };
  const Case cases[] = {
      {"first", "ext", hook("one"), R"j(["one","at answer (ext:3:27)"])j"},
      {"one byte more", "ext", hook("one "), R"j(["one ","at answer (ext:3:28)"])j"},
      {"the first again", "ext", hook("one"), R"j(["one","at answer (ext:3:27)"])j"},
      {"the first under another name", "copy", hook("one"), R"j(["one","at answer (copy:3:27)"])j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto instance = new_instance(c.code, {}, std::nullopt, test_platform_tools(), c.module_name);
    ASSERT_TRUE(instance) << instance.error().debug_text();
    EXPECT_EQ(call(**instance, "answer"), c.answer);
  }
}

// The first runtimes to declare a text compile it side by side, the later ones take what one of
// them kept, all at once on their own threads; every one runs the whole module, its source (which
// a function's text and a stack's places come from) included.
TEST(JsModules, OneCompiledModuleServesRuntimesOnManyThreadsAtOnce) {
  const std::string code = with_metadata(
      "twice(x) { return [x, x].join('-'); },\n"
      "text() { return this.twice.toString(); },\n"
      "where() { try { null.f(); } catch (e) { return e.stack.split('\\n')[1].trim(); } }");
  const std::string expected =
      R"j("a-a" "twice(x) { return [x, x].join('-'); }" "at where (ext:5:17)")j";
  constexpr int kThreads = 8;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> answers(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        auto instance = new_instance(code);
        if (!instance) {
          answers[i] = instance.error().debug_text();
          return;
        }
        answers[i] = call(**instance, "twice", {"\"a\""}) + " " + call(**instance, "text") + " " +
                     call(**instance, "where");
      });
    }
    for (auto& thread : threads)
      thread.join();
    for (const std::string& answer : answers)
      EXPECT_EQ(answer, expected);
  }
}

TEST(JsModules, ContextCatchRewritesOnlyAFailure) {
  auto instance = must_instance(with_metadata(""));
  ASSERT_TRUE(instance);
  auto& runtime = *instance->runtime;
  EXPECT_FALSE(runtime::block_on(js_context_catch(runtime, std::optional<Error>())));
  auto rewritten =
      runtime::block_on(js_context_catch(runtime, std::optional<Error>(Error("step"))));
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten->message(), "js-context-catch-not-exception e=step, value=Uninitialized");

  PendingValue error_pending{true, "boom", std::nullopt, "Exception(...)"};
  EXPECT_EQ(js_context_catch_rewrite(error_pending, Error("inner").context("outer")).message(),
            "js-context-catch js-exception=JsException(message='boom', stack='unknown_error') "
            "error=outer\n\nCaused by:\n    inner");
}

}  // namespace
}  // namespace tw::zodovud::js
