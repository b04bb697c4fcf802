// Writes the expected outputs of the Fluent differential corpus: each case (an FTL resource, a
// locale, a message id and attribute, arguments) formatted by @fluent/bundle with a default
// bundle, and each damaged resource read by @fluent/syntax (which entries survive, where each junk
// entry starts). The program's test reads the written file.
//
//   node tests/node/fluent_corpus.mjs src/features/l10n/fluent/corpus_expected.json
//
// Dates are formatted in UTC; locales the platform does not know fall back to its default, which
// must be English as on a machine without a LANG of its own.
import { writeFileSync } from "node:fs";
import { FluentBundle, FluentResource } from "@fluent/bundle";
import { parse } from "@fluent/syntax";

process.env.TZ = "UTC";
if (!new Intl.NumberFormat().resolvedOptions().locale.startsWith("en")) {
  console.error("run with an English default locale (LANG=C.UTF-8)");
  process.exit(2);
}

const LOCALES = ["en", "de", "fr", "pl", "ru", "ar", "ja", "pt"];

const resources = {
  plurals: `files = { $n ->
    [zero] zero files
    [one] one file
    [two] two files
    [few] a few files ({ $n })
    [many] many files ({ $n })
   *[other] { $n } files
}
exact = { $n ->
    [0] none at all
    [1] exactly one
    [one] one-ish { $n }
   *[other] other { $n }
}
fraction = { NUMBER($n, minimumFractionDigits: 1) ->
    [one] one with a fraction { NUMBER($n, minimumFractionDigits: 1) }
    [few] few with a fraction { NUMBER($n, minimumFractionDigits: 1) }
    [many] many with a fraction { NUMBER($n, minimumFractionDigits: 1) }
   *[other] other with a fraction { NUMBER($n, minimumFractionDigits: 1) }
}
literal-one = { 1 ->
    [one] one
   *[other] other
}
literal-fraction = { 1.0 ->
    [one] one
   *[other] other
}
`,
  numbers: `plain = { $n }
grouped = { NUMBER($n) }
ungrouped = { NUMBER($n, useGrouping: 0) }
grouping-text = { NUMBER($n, useGrouping: "false") }
grouping-min2 = { NUMBER($n, useGrouping: "min2") }
grouping-always = { NUMBER($n, useGrouping: "always") }
two-places = { NUMBER($n, minimumFractionDigits: 2) }
at-most-one = { NUMBER($n, maximumFractionDigits: 1) }
whole = { NUMBER($n, maximumFractionDigits: 0) }
padded = { NUMBER($n, minimumIntegerDigits: 3) }
significant = { NUMBER($n, maximumSignificantDigits: 3) }
min-significant = { NUMBER($n, minimumSignificantDigits: 5) }
text-option = { NUMBER($n, minimumFractionDigits: "2") }
hex-option = { NUMBER($n, minimumFractionDigits: "0x2") }
spaced-option = { NUMBER($n, maximumFractionDigits: " 1 ") }
word-option = { NUMBER($n, minimumFractionDigits: "two") }
grouping-number = { NUMBER($n, useGrouping: 1) }
nested = { NUMBER(NUMBER($n, minimumFractionDigits: 2), maximumFractionDigits: 4) }
out-of-range = { NUMBER($n, minimumFractionDigits: 30) }
crossed = { NUMBER($n, minimumFractionDigits: 3, maximumFractionDigits: 1) }
bad-display = { NUMBER($n, currencyDisplay: "bogus") }
ignored = { NUMBER($n, style: "percent", currency: "EUR") }
literal = { NUMBER(1234.50) } and { 1234.50 } and { -0.25 }
of-text = { NUMBER($s) }
of-missing = { NUMBER($missing) }
no-argument = { NUMBER() }
unknown-function = { SHOUT($n) }
sentence = { $n } items cost { NUMBER($price, minimumFractionDigits: 2) }.
select-out-of-range = { NUMBER($n, minimumFractionDigits: 30) ->
   *[other] other
}
`,
  dates: `default = { DATETIME($d) }
long-date = { DATETIME($d, dateStyle: "long") }
full-both = { DATETIME($d, dateStyle: "full", timeStyle: "short") }
short-time = { DATETIME($d, timeStyle: "short") }
medium = { DATETIME($d, dateStyle: "medium") }
month-day = { DATETIME($d, month: "long", day: "numeric") }
weekday = { DATETIME($d, weekday: "long") }
numeric = { DATETIME($d, year: "numeric", month: "2-digit", day: "2-digit") }
clock = { DATETIME($d, hour: "numeric", minute: "2-digit") }
clock-24 = { DATETIME($d, hour: "numeric", minute: "2-digit", hour12: 0) }
clock-12 = { DATETIME($d, hour: "numeric", minute: "2-digit", hour12: 1) }
clock-text = { DATETIME($d, hour: "numeric", hour12: "false") }
style-and-field = { DATETIME($d, dateStyle: "long", month: "long") }
year-month = { DATETIME($d, year: "numeric", month: "short") }
bad-option = { DATETIME($d, month: "sometimes") }
of-text = { DATETIME($s) }
as-number = { NUMBER(DATETIME($d)) }
sentence = Saved on { DATETIME($d, dateStyle: "medium") } at { DATETIME($d, timeStyle: "short") }.
`,
  terms: `-brand = { $case ->
   *[nominative] Tarnwhistle
    [genitive] Tarnwhistles
}
    .gender = neuter
-app = { -brand } App
    .short = TW
about = About { -brand }
of-brand = The files of { -brand(case: "genitive") }
unknown-case = { -brand(case: "dative") }
positional = { -brand("ignored", case: "genitive") }
gender = { -brand.gender ->
    [masculine] He
    [feminine] She
   *[neuter] It
} is ready.
nested-term = { -app } ({ -brand(case: "genitive") })
term-var = { -count(n: 3) }
-count = { $n ->
    [one] one item
   *[other] { $n } items
} { $outside }
missing-term = { -nowhere }
missing-attr = { -brand.colour ->
   *[other] no colour
}
`,
  syntax: `# A comment
## A group comment
### A resource comment

plain = Just text
trailing = Text with trailing spaces   
multiline =
    First line
      indented more
    back
joined = Start
        deep
    shallow
blank-inside = One

    Three after a blank
braces = A { "{" } brace and { "}" }
escapes = { "quote \\" backslash \\\\ e-acute \\u00E9 smile \\U01F600" }
nested = { { { "deep" } } }
with-attr = Value { $x }
    .title = Title of { $x }
    .label = Label
attrs-only =
    .label = Label only
ref-attr = See { with-attr.title }
ref-missing-attr = See { with-attr.nope }
ref-no-value = { attrs-only }
ref-missing = { nowhere }
cycle-a = A { cycle-b }
cycle-b = B { cycle-a }
var = Hello { $x }!
only-var = { $x }
string-select = { $x ->
    [file] A file
    [folder] A folder
   *[other] Something { $x }
}
nested-select = { $x ->
    [file] { $n ->
        [one] one file
       *[other] { $n } files
    }
   *[other] nothing
}
multi-variant =
    { $n ->
        [one]
            One
            line two
       *[other] Many
    } after
unicode = Überall { $x } — ünïcødé
crlf-next = Line one
`,
};

// Arguments: numbers and texts. Dates are milliseconds since 1970 (2026-01-01T00:00Z and
// 2026-07-14T15:45:30Z).
const counts = [0, 1, 2, 3, 5, 11, 21, 22, 25, 101, 102, 1000000, 1.5, 0.5];
const amounts = [1234.5, 1234567.891, -0.5, 0.0005, 12, 1000, 2.5];
const dates = [1767225600000, 1784043930000];

const groups = [
  { resource: "plurals", messages: ["files", "exact"], args: counts.map((n) => ({ n })) },
  { resource: "plurals", messages: ["fraction"], args: [1, 2, 5, 1.5].map((n) => ({ n })) },
  { resource: "plurals", messages: ["literal-one", "literal-fraction"], args: [null] },
  {
    resource: "numbers",
    messages: ["plain", "grouped", "two-places", "significant"],
    args: amounts.map((n) => ({ n })),
  },
  {
    resource: "numbers",
    messages: [
      "ungrouped", "grouping-text", "grouping-min2", "grouping-always", "at-most-one", "whole",
      "padded", "min-significant", "text-option", "hex-option", "spaced-option", "word-option",
      "grouping-number", "nested", "out-of-range", "crossed",
      "bad-display", "ignored", "literal", "of-text", "of-missing", "no-argument",
      "unknown-function", "select-out-of-range",
    ],
    args: [{ n: 1234.5678, s: "text" }],
  },
  { resource: "numbers", messages: ["sentence"], args: [{ n: 3, price: 1999.9 }] },
  {
    resource: "dates",
    messages: [
      "default", "long-date", "full-both", "short-time", "medium", "month-day", "weekday",
      "numeric", "clock", "clock-24", "clock-12", "clock-text", "style-and-field", "year-month", "bad-option", "of-text", "as-number", "sentence",
    ],
    args: dates.map((d) => ({ d, s: "text" })),
  },
  {
    resource: "terms",
    messages: [
      "about", "of-brand", "unknown-case", "positional", "gender", "nested-term", "term-var",
      "missing-term", "missing-attr",
    ],
    args: [{ outside: "seen?" }],
  },
  {
    resource: "syntax",
    messages: [
      "plain", "trailing", "multiline", "joined", "blank-inside", "braces", "escapes", "nested",
      "with-attr", ["with-attr", "title"], ["with-attr", "label"], ["attrs-only", "label"],
      "attrs-only", "ref-attr", "ref-missing-attr", "ref-no-value", "ref-missing", "cycle-a",
      "var", "only-var", "string-select", "nested-select", "multi-variant", "unicode", "crlf-next",
    ],
    args: [{ x: "file", n: 1 }, { x: "folder", n: 2 }, null],
  },
];

// Damaged resources: where each junk entry starts and which entries survive it.
const damaged = [
  "a = { $x\n\nb = ok\nc = ok\n",
  "a = { $n ->\n    [one] x\n\nb = ok\n",
  "a = { $n ->\n   *[one] x\nb = next\n",
  "ok = fine\nbad = { \nalso = fine\n",
  "a = x\rb = y\nc = z\n",
  "\uFEFFa = x\nb = y\n",
  "a = x }\nb = y\n",
  "a = { foo() }\nb = ok\n",
  "a = { NUMBER($n, x: 1, x: 2) }\nb = ok\n",
  "a = { NUMBER(x: 1, $n) }\nb = ok\n",
  "a = { -t.a }\n-t = T\n    .a = A\nb = ok\n",
  "a = { msg.attr ->\n   *[x] y\n}\nb = ok\n",
  "#comment\nb = ok\n",
  "  indented = x\nb = ok\n",
  "a = { \"unclosed }\nb = ok\n",
  "a = { $n ->\n}\nb = ok\n",
  "a = ok\n\tb = tab\nc = ok\n",
  "one = 1\ntwo = { $x\nthree = 3\n\n\nfour = { 4\n  more\nfive = 5\n",
  "a = ok\r\nb = { $x\r\nc = ok\r\n",
];

const cases = [];
for (const group of groups) {
  const source = resources[group.resource];
  for (const locale of LOCALES)
    for (const message of group.messages)
      for (const args of group.args) {
        const [id, attribute] = Array.isArray(message) ? message : [message, null];
        cases.push({ resource: group.resource, locale, id, attribute, args });
      }
}
// The syntax resource again with CRLF line ends.
resources["syntax-crlf"] = resources.syntax.replace(/\n/g, "\r\n");
for (const id of ["multiline", "blank-inside", "multi-variant", "nested-select"])
  cases.push({ resource: "syntax-crlf", locale: "en", id, attribute: null, args: { x: "file", n: 2 } });

const bundles = new Map();
for (const c of cases) {
  const key = `${c.resource} ${c.locale}`;
  if (!bundles.has(key)) {
    const bundle = new FluentBundle(c.locale);
    const overrides = bundle.addResource(new FluentResource(resources[c.resource]));
    if (overrides.length) throw new Error(`${c.resource}: ${overrides}`);
    bundles.set(key, bundle);
  }
  const bundle = bundles.get(key);
  const message = bundle.getMessage(c.id);
  const pattern = message && (c.attribute ? message.attributes[c.attribute] : message.value);
  const errors = [];
  c.text = pattern ? bundle.formatPattern(pattern, c.args, errors) : null;
  c.errors = errors.map(String);
}

for (const [name, source] of Object.entries(resources)) {
  const junk = parse(source, {}).body.filter((e) => e.type === "Junk");
  if (junk.length) throw new Error(`${name} has junk: ${junk[0].content}`);
}

const lineOf = (source, offset) => source.slice(0, offset).split("\n").length;
const recovery = damaged.map((source) => {
  const body = parse(source, {}).body;
  return {
    source,
    entries: body
      .filter((e) => e.type === "Message" || e.type === "Term")
      .map((e) => (e.type === "Term" ? "-" : "") + e.id.name),
    junk_lines: body.filter((e) => e.type === "Junk").map((e) => lineOf(source, e.span.start)),
  };
});

const out = process.argv[2] ?? "src/features/l10n/fluent/corpus_expected.json";
writeFileSync(out, JSON.stringify({ resources, cases, recovery }, null, 1) + "\n");
console.log(`${cases.length} cases, ${recovery.length} damaged resources: ${out}`);
