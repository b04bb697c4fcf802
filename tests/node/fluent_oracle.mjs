// Formats Fluent cases as @fluent/bundle does with a default bundle, for the tests of the
// program's own formatter. Reads [{document, locale, key, args}] as JSON on stdin and prints
// [{text, errors, overrides, junk}]: the formatted value (null without such a message or value),
// the number of formatting errors, the number of entries the bundle refused as redefined, and
// whether @fluent/syntax finds junk in the document.
import { FluentBundle, FluentResource } from "@fluent/bundle";
import { parse } from "@fluent/syntax";

let input = "";
for await (const chunk of process.stdin) input += chunk;
const cases = JSON.parse(input);
const junkOf = new Map();
const answers = cases.map(({ document, locale, key, args }) => {
  if (!junkOf.has(document)) {
    const body = parse(document, { withSpans: false }).body;
    junkOf.set(document, body.some((entry) => entry.type === "Junk"));
  }
  const bundle = new FluentBundle(locale);
  const overrides = bundle.addResource(new FluentResource(document)).length;
  const message = bundle.getMessage(key);
  const errors = [];
  let text = null;
  if (message && message.value) text = bundle.formatPattern(message.value, args ?? null, errors);
  return { text, errors: errors.length, overrides, junk: junkOf.get(document) };
});
process.stdout.write(JSON.stringify(answers) + "\n");
