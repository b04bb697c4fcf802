// The formatter against @fluent/bundle run by node (tests/node/fluent_oracle.mjs): the same
// document, locale, key and arguments must give the same text and the same number of errors, and
// a document @fluent/syntax finds junk in must be refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "features/l10n/fluent/json_args.h"
#include "features/l10n/steps.h"
#include "support/node_tool.h"
#include "support/test_paths.h"
#include "utils/utf8.h"

namespace tw::features::l10n {
namespace {

// One message to format on both sides. `name` is not sent to the reference; it serves to recognise
// the case in a failure.
struct OracleCase {
  std::string name;
  std::string document;
  std::string locale;
  std::string key;
  nlohmann::json args;  // an object, or null for no arguments
};

// Sends all cases to a single node process and returns its answers in the same order, which is how
// callers pair them up. The checks here are EXPECT because ASSERT needs a function returning void,
// so a caller must look at the size itself before it indexes the answers.
nlohmann::json oracle(const std::vector<OracleCase>& cases) {
  nlohmann::json input = nlohmann::json::array();
  for (const auto& c : cases)
    input.push_back(
        {{"document", c.document}, {"locale", c.locale}, {"key", c.key}, {"args", c.args}});
  const auto run = tw::testing::run_node_tool("fluent_oracle.mjs", {}, input.dump());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // With exceptions turned off, output that is not JSON gives a discarded value, which fails the
  // array check below and shows what node printed.
  auto answers = nlohmann::json::parse(run.out, nullptr, false);
  EXPECT_TRUE(answers.is_array() && answers.size() == cases.size()) << run.out << run.err;
  return answers;
}

// Every case equal in text and error count; junk refused as a parse error.
void expect_agreement(const std::vector<OracleCase>& cases, bool all_valid) {
  const auto answers = oracle(cases);
  // The failure has been recorded by `oracle` already; going on would index answers that are not
  // there.
  if (!answers.is_array() || answers.size() != cases.size()) return;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto& a = answers[i];
    const std::string where =
        c.name + "\n--- document:\n" + c.document + "\n--- key " + c.key + " args " + c.args.dump();
    auto bundle = compile_fluent_bundle(c.locale, "en", c.document);
    // With `all_valid` the documents are meant to be correct, so junk in one is a mistake in the
    // test's own input and must not pass as an agreed refusal.
    if (all_valid) {
      EXPECT_FALSE(a["junk"].get<bool>()) << "the reference finds junk: " << where;
    }
    if (a["junk"].get<bool>()) {
      // An ASSERT, since the next check reads the error, which exists only when compiling was
      // refused.
      ASSERT_FALSE(bundle) << "junk compiled: " << where;
      EXPECT_TRUE(bundle.error().full_text().starts_with(
          "l10n-fluent-resource-parse-error locale=" + c.locale + " errors=["))
          << bundle.error().full_text();
      continue;
    }
    ASSERT_TRUE(bundle) << bundle.error().full_text() << "\n" << where;
    EXPECT_EQ(a["overrides"].get<int>(), 0) << where;
    // Null arguments and an empty object are different cases: the list is built for both, but null
    // is passed on to `format` as a null pointer.
    const FluentArgs args =
        fluent::json_args(c.args.is_object() ? c.args : nlohmann::json::object());
    std::vector<std::string> errors;
    const auto text = (*bundle)->format(c.key, c.args.is_object() ? &args : nullptr, errors);
    // A null text means the reference has no value to format, for example for a message with
    // attributes alone. Nothing must come back here either, and the error counts are not compared.
    if (a["text"].is_null()) {
      EXPECT_EQ(text, std::nullopt) << where;
      continue;
    }
    ASSERT_TRUE(text) << where;
    EXPECT_EQ(*text, a["text"].get<std::string>()) << where;
    std::string listed;
    for (const auto& e : errors)
      listed += e + "; ";
    // Only the number of errors has to agree, as the two sides word them differently; the messages
    // are listed to explain a mismatch.
    EXPECT_EQ(static_cast<int>(errors.size()), a["errors"].get<int>()) << listed << where;
  }
}

std::string file_text(const std::string& relative) {
  std::ifstream in(tw::testing::source_path(relative), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every message identifier of a document, as a line starting an entry names it.
std::vector<std::string> message_ids(const std::string& document) {
  // Takes a line that begins with a letter and holds " =", and cuts it at the first one:
  // "with-attr = Value" gives "with-attr". Terms begin with "-" and continuation lines with a
  // space, so neither is listed.
  std::vector<std::string> ids;
  std::istringstream lines(document);
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find(" =");
    if (!line.empty() && std::isalpha(static_cast<unsigned char>(line[0])) &&
        eq != std::string::npos)
      ids.push_back(line.substr(0, eq));
  }
  return ids;
}

// No arguments are passed, so a message that uses variables also checks what is put in place of a
// missing one and how many errors that counts as.
TEST(FluentOracleTest, EveryShippedMessageFormatsAsTheReference) {
  std::vector<OracleCase> cases;
  for (const char* file :
       {"resources/translations/rust/en.ftl", "resources/translations/react/en.ftl"}) {
    const std::string document = file_text(file);
    const auto ids = message_ids(document);
    // An unreadable file would give no identifiers and hence no cases, and the test would pass
    // without comparing anything.
    ASSERT_FALSE(ids.empty()) << file;
    for (const auto& id : ids)
      cases.push_back({file, document, "en", id, nullptr});
  }
  expect_agreement(cases, true);
}

// Spaces are part of the data, at line ends as well as in front. In `less-indented` the
// continuation lines have 8 and 4 spaces, so 4 are common and "deep" keeps 4 while "shallow" keeps
// none. Each entry must have " =" on its first line, or `message_ids` passes over it.
constexpr char kConstructs[] = R"(# A comment
## A group comment
### A resource comment

-brand = Tarnwhistle
    .gender = neuter
-nested = { -brand } and { $inside }
plain = Just text
trailing = Text with trailing spaces   
more-indented =
    First line
      indented more
    back
less-indented = Start
        deep
    shallow
blank-inside = One

    Three after a blank

      Five indented
brace = A { "{" } brace and { "}" }
escapes = { "quote \" backslash \\ e-acute \u00E9 smile \U01F600" }
nested = { { { "deep" } } }
with-attr = Value
    .title = Title of { -brand }
    .empty-ref = { attrs-only }
attrs-only =
    .label = Label only
ref-attr = See { with-attr.title }
ref-missing-attr = See { with-attr.nope }
ref-term = Made by { -brand }
ref-nested-term = { -nested }
ref-no-value = { attrs-only }
ref-missing = { nowhere }
missing-term = { -nowhere }
cycle-a = A { cycle-b }
cycle-b = B { cycle-a }
self = { self }
var = Hello { $name }!
two-vars = { $a } and { $b }
only-var = { $name }
numbers = { 1.50 } { -3 } { 0.1234 } { 1000000 } { 007 }
select-n = { $n ->
    [0] zero
    [one] one item
    [1000] a thousand
   *[other] { $n } items
}
select-literal-one = { 1 ->
    [one] one
   *[other] other
}
select-literal-float = { 1.0 ->
    [one] one
   *[other] other
}
select-literal-exact = { 1.0 ->
    [1] exactly one
   *[other] other
}
select-text = { $kind ->
    [file] A file
    [folder] A folder
   *[other] Something { $kind }
}
select-string-literal = { "file" ->
    [file] A file
   *[other] Something
}
select-nested = { $a ->
    [x] { $b ->
        [y] x and y
       *[other] x only
    }
   *[other] neither
}
select-missing = { $missing ->
    [a] A
   *[b] Default
}
multi-variant =
    { $n ->
        [one]
            One
            line two
       *[other] Many
    } after
crlf-next = Line one
)";

std::vector<OracleCase> construct_cases() {
  std::vector<OracleCase> cases;
  std::string doc = kConstructs;
  // Every message is first formatted with an empty object of arguments, so a construct added to
  // the document above is covered without a case of its own.
  for (const auto& id : message_ids(doc))
    cases.push_back({id, doc, "en", id, nlohmann::json::object()});
  // The name is built from `key` and `args` before the later members move from them; a braced list
  // is evaluated from left to right, which makes this order dependable.
  auto add = [&](std::string key, nlohmann::json args, std::string locale = "en") {
    cases.push_back(
        {key + " " + locale + " " + args.dump(), doc, locale, std::move(key), std::move(args)});
  };
  // 0 and 1000 have variants with their exact number, 1 belongs to the category `one`, and 1.0004
  // becomes 1 only when rounded to three fraction digits.
  for (double n : {0.0, 1.0, 1.5, 2.0, 1000.0, -1.0, 1.0004})
    add("select-n", {{"n", n}});
  for (const char* kind : {"file", "folder", "other", "unknown"})
    add("select-text", {{"kind", kind}});
  // A number against keys that are names, where the earlier cases gave text.
  add("select-text", {{"kind", 1}});
  add("select-nested", {{"a", "x"}, {"b", "y"}});
  add("select-nested", {{"a", "x"}, {"b", "z"}});
  add("select-nested", {{"a", "q"}});
  add("var", {{"name", "World"}});
  // Braces and isolation marks inside an argument are plain characters and must not be read as
  // syntax.
  add("var", {{"name", "{$name} and \u2068isolated\u2069"}});
  add("var", nullptr);
  add("only-var", {{"name", "alone"}});
  add("two-vars", {{"a", 1}});
  add("ref-nested-term", {{"inside", "given"}});
  for (const char* locale : {"en", "de", "en-US", "de-DE"}) {
    // Each number is also given negated as `b`. 0.0005 and 999.9995 sit on the edge of rounding at
    // three fraction digits, where the second may carry into a grouped thousand, and 1e21 is where
    // JavaScript's plain number text turns to an exponent.
    for (double n : {1234.5678, -0.5, 0.0005, 1e21, 999.9995, 12345678.0})
      add("two-vars", {{"a", n}, {"b", -n}}, locale);
    add("numbers", nlohmann::json::object(), locale);
    add("select-n", {{"n", 1}}, locale);
  }
  // The same document with CRLF line ends.
  std::string crlf;
  for (char c : doc) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  for (const char* id : {"more-indented", "blank-inside", "multi-variant", "select-n"})
    cases.push_back({std::string("crlf ") + id, crlf, "en", id, {{"n", 2}}});

  // Placeables expanded past the limit: a chain of 101 references, and one of 100.
  for (int length : {100, 101}) {
    // For length 100, m0 to m99 hold one reference each and m100 holds `{ $x }`, so 101 placeables
    // are opened on the way to the end, and 102 for length 101.
    std::string chain;
    for (int i = 0; i < length; ++i)
      chain += "m" + std::to_string(i) + " = { m" + std::to_string(i + 1) + " }\n";
    chain += "m" + std::to_string(length) + " = end { $x }\n";
    cases.push_back({"chain " + std::to_string(length), chain, "en", "m0", nullptr});
  }
  // Depth of nesting rather than length of a chain. The document must compile, so the parser's
  // nesting limit cannot be lower than 101.
  std::string nested_braces = "deep = ";
  for (int i = 0; i < 101; ++i)
    nested_braces += "{ ";
  nested_braces += "\"x\"";
  for (int i = 0; i < 101; ++i)
    nested_braces += " }";
  cases.push_back({"101 nested placeables", nested_braces + "\n", "en", "deep", nullptr});
  // The placeables follow each other at depth one, which separates a limit on their number from a
  // limit on their nesting.
  std::string wide = "wide =";
  for (int i = 0; i < 101; ++i)
    wide += " { $x }";
  cases.push_back({"101 placeables in a row", wide + "\n", "en", "wide", {{"x", 1}}});
  return cases;
}

TEST(FluentOracleTest, EveryConstructFormatsAsTheReference) {
  expect_agreement(construct_cases(), true);
}

TEST(FluentOracleTest, SyntaxErrorsAreRefusedWhereTheReferenceFindsJunk) {
  std::vector<OracleCase> cases;
  // Each document has a fault in it, and the last one also has sound entries on both sides of the
  // fault. The key plays no part, because a document with junk is refused before anything is
  // formatted.
  for (const char* doc : {"a = { $x\n",
                          "a = x }\n",
                          "a = { $n -> [one] x *[other] y }\n",
                          "a = { $n ->\n    [one] x\n}\n",
                          "a = { $n ->\n   *[one] x\n   *[other] y\n}\n",
                          "a = { msg ->\n   *[other] y\n}\n",
                          "a = { -t ->\n   *[other] y\n}\n",
                          "-t = T\n    .a = A\na = { -t.a }\n",
                          "a =\n",
                          "-t =\n    .a = A\n",
                          "a = { \"unclosed }\n",
                          "a = { \"\\q\" }\n",
                          "a = { 1. }\n",
                          "#comment\n",
                          "#### four\n",
                          "  a = indented\n",
                          "a = ok\n\tb = tab\n",
                          "a = { }\n",
                          "a = { $n ->\n}\n",
                          "a = b\n.c d\n",
                          "a = x\n[b] y\n",
                          "a = { { $n } ->\n *[o] x\n}\n",
                          "a = { msg.attr ->\n *[o] x\n}\n",
                          "1a = x\n",
                          "a = { $n ->\n   *[] x\n}\n",
                          "ok = fine\nbad = { \nalso = fine\n"}) {
    cases.push_back({doc, doc, "en", "a", nullptr});
  }
  // `expect_agreement` without `all_valid` would be content if both sides accepted a document, so
  // the reference is asked first and has to find junk in every one of them.
  const auto answers = oracle(cases);
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(answers[i]["junk"].get<bool>()) << "the reference reads " << cases[i].document;
  }
  expect_agreement(cases, false);
}

// Documents drawn from the grammar, with a seed so that a failure can be repeated.
class DocumentGenerator {
 public:
  // Each draw moves the generator on, so adding or removing one changes everything generated after
  // it. The standard fixes the sequence of mt19937 but not that of the distributions, so a seed
  // repeats its documents only with the same standard library.
  explicit DocumentGenerator(unsigned seed) : rng_(seed) {}

  // Appends the identifiers of the messages to `ids`; terms are left out, as they cannot be asked
  // for by key. The two counts must be set before the first pattern is drawn, because references
  // are chosen from them.
  std::string document(std::vector<std::string>& ids) {
    std::string doc;
    const int messages = pick(1, 6);
    terms_ = pick(0, 2);
    messages_ = messages;
    if (chance(30)) doc += "# generated\n";
    for (int t = 0; t < terms_; ++t) {
      doc += "-t" + std::to_string(t) + " = " + pattern(1, true) + "\n";
      if (chance(30)) doc += "    .attr = " + text() + "\n";
    }
    for (int m = 0; m < messages; ++m) {
      const std::string id = "m" + std::to_string(m);
      ids.push_back(id);
      const bool attrs_only = chance(10);
      doc += id + " =" + (attrs_only ? std::string() : " " + pattern(1, false)) + "\n";
      // A message without a value gets its attribute whatever the chance says, since one with
      // neither is junk. Starting the pattern at depth 2 keeps it free of continuation lines.
      if (attrs_only || chance(25)) doc += "    .a = " + pattern(2, false) + "\n";
      if (chance(20)) doc += "\n";
      if (chance(10)) doc += "## group\n";
    }
    if (chance(15)) {
      std::string crlf;
      for (char c : doc) {
        if (c == '\n') crlf += '\r';
        crlf += c;
      }
      doc = crlf;
    }
    return doc;
  }

  nlohmann::json args() {
    nlohmann::json a = nlohmann::json::object();
    if (chance(85)) a["n"] = number_arg();
    if (chance(70)) a["s"] = chance(50) ? nlohmann::json("x") : nlohmann::json(text());
    // Now and then `n` becomes a text that is spelled like a plural category, replacing the number
    // drawn before.
    if (chance(10)) a["n"] = "one";
    return a;
  }

  std::string locale() { return chance(70) ? "en" : "de"; }

 private:
  // Both ends are included, so an upper bound used as an index must be one less than the length of
  // its list, as with 0 to 10 for the eleven numbers below.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int percent) { return pick(1, 100) <= percent; }

  double number_arg() {
    static const double values[] = {0, 1, 2, 5, 1.5, 1000, 1234.5678, -0.5, 0.0005, 21, 1.0};
    return values[pick(0, 10)];
  }

  // At the start of a continuation line "[" would begin a variant, so "[k]" comes only inline.
  std::string text(bool line_start = false) {
    static const char* words[] = {"alpha", "beta", "x", "Ünïcode", "a b", "q.", "#no", "[k]"};
    // "[k]" has to stay last in the list, as the shorter range leaves it out at the start of a
    // line. The second word stands after a space within the line and may be any of them.
    std::string t = words[pick(0, line_start ? 6 : 7)];
    if (chance(30)) t += std::string(" ") + words[pick(0, 7)];
    return t;
  }

  std::string literal() {
    switch (pick(0, 3)) {
      case 0:
        return "\"" + std::string(chance(50) ? "lit" : "\\\"q\\\\ \\u00E9") + "\"";
      case 1:
        return std::to_string(pick(-5, 2000));
      case 2:
        // One digit repeated one to three times as the fraction, such as "7.333", and sometimes
        // zeros, as in "7.00", whose precision must be kept.
        return std::to_string(pick(0, 30)) + "." + std::string(pick(1, 3), '0' + pick(0, 9));
      default:
        return "\"{\"";
    }
  }

  std::string inline_expression(int depth, bool in_term) {
    switch (pick(0, 6)) {
      case 0:
      case 1:
        return chance(70) ? "$n" : "$s";
      case 2:
        if (in_term || messages_ == 0) return literal();
        // The upper bound is one past the last message: with three messages, m0 to m2, a reference
        // to m3 is to nothing. Terms are drawn the same way, and ".a" may name an attribute the
        // message lacks, so failing references are covered too.
        return "m" + std::to_string(pick(0, messages_)) + (chance(20) ? ".a" : "");
      case 3:
        return "-t" + std::to_string(pick(0, terms_));
      case 4:
        // Together with the check in `pattern`, this bound on the depth makes the recursion end.
        if (depth < 3) return "{ " + inline_expression(depth + 1, in_term) + " }";
        return literal();
      default:
        return literal();
    }
  }

  std::string select(int depth, bool in_term) {
    // The selector is a variable or a literal, because a message, a term or a nested placeable in
    // its place would be refused as junk.
    std::string selector = chance(70) ? (chance(70) ? "$n" : "$s") : literal();
    std::string s = "{ " + selector + " ->\n";
    const int variants = pick(1, 4);
    // Exactly one variant gets the star, as the grammar demands. Keys may repeat, which is
    // allowed.
    const int star = pick(0, variants - 1);
    static const char* keys[] = {"one", "other", "0", "1", "2", "1000", "x", "few", "1.0"};
    for (int v = 0; v < variants; ++v) {
      s += std::string(static_cast<std::size_t>(pick(2, 6)), ' ');
      s += v == star ? "*[" : "[";
      s += keys[pick(0, 8)];
      s += "] " + pattern(depth + 1, in_term) + "\n";
    }
    return s + std::string(static_cast<std::size_t>(pick(0, 3)), ' ') + "}";
  }

  std::string pattern(int depth, bool in_term) {
    std::string p;
    const int parts = pick(1, depth > 2 ? 2 : 4);
    bool line_start = false;
    for (int i = 0; i < parts; ++i) {
      // Text and placeables take four draws in ten each and selects two; below depth 2 the share
      // of the selects goes to placeables.
      const int kind = pick(0, 9);
      if (kind < 4) {
        p += text(line_start);
      } else if (kind < 8 || depth > 2) {
        p += "{ " + inline_expression(depth, in_term) + " }";
      } else {
        p += select(depth, in_term);
      }
      if (i + 1 < parts) {
        line_start = chance(20) && depth == 1;
        if (line_start) {
          if (chance(30)) p += "\n";
          // At least one space, since text in the first column would end the pattern. The optional
          // extra line break puts a blank line inside it.
          p += "\n" + std::string(static_cast<std::size_t>(pick(1, 8)), ' ');
        } else {
          p += " ";
        }
      }
    }
    return p;
  }

  std::mt19937 rng_;
  int terms_ = 0;
  int messages_ = 0;
};

TEST(FluentOracleTest, GeneratedDocumentsFormatAsTheReference) {
  constexpr unsigned kSeed = 20261219;
  DocumentGenerator gen(kSeed);
  std::vector<OracleCase> cases;
  for (int d = 0; d < 500; ++d) {
    std::vector<std::string> ids;
    const std::string doc = gen.document(ids);
    const std::string locale = gen.locale();
    // Arguments are drawn anew for each message, so the messages of one document are formatted
    // with different ones.
    for (const auto& id : ids)
      cases.push_back({"seed " + std::to_string(kSeed) + " document " + std::to_string(d), doc,
                       locale, id, gen.args()});
  }
  expect_agreement(cases, true);
}

// The same documents with one character taken out: mostly junk, which must be refused, and
// otherwise documents that must still format as the reference does.
TEST(FluentOracleTest, DamagedDocumentsAreRefusedOrFormatAsTheReference) {
  constexpr unsigned kSeed = 7;
  DocumentGenerator gen(kSeed);
  // A generator of its own for the cuts, so that choosing a position does not disturb the sequence
  // of documents.
  std::mt19937 cut(kSeed);
  std::vector<OracleCase> cases;
  for (int d = 0; d < 300; ++d) {
    std::vector<std::string> ids;
    std::string doc = gen.document(ids);
    const std::string locale = gen.locale();
    // The cut takes one byte. In a character of several bytes that leaves broken UTF-8, which the
    // parser does not expect, and such a document is left out by the next line.
    doc.erase(std::uniform_int_distribution<std::size_t>(0, doc.size() - 1)(cut), 1);
    if (!is_valid_utf8(doc)) continue;
    // The identifiers are those from before the cut, so a key may no longer name a message; both
    // sides must then agree on that as well.
    for (const auto& id : ids)
      cases.push_back({"damaged document " + std::to_string(d), doc, locale, id, gen.args()});
  }
  expect_agreement(cases, false);
}

}  // namespace
}  // namespace tw::features::l10n
