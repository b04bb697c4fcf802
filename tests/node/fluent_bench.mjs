// Times @fluent/bundle for the Fluent benchmark (src/features/l10n/fluent/fluent_benchmark.cpp),
// which runs this in the same run as its own measurements. Reads {messages: [{locale, document,
// key, args}], document, rounds, calls} as JSON on stdin and prints {format_ns: [...], parse_ns}:
// the best round's nanoseconds per format call of each message, and per parse of the document.
import { FluentBundle, FluentResource } from "@fluent/bundle";

let input = "";
for await (const chunk of process.stdin) input += chunk;
const { messages, document, rounds, calls } = JSON.parse(input);

const best = (run) => {
  let least = Infinity;
  for (let r = 0; r < rounds; ++r) {
    const start = process.hrtime.bigint();
    run();
    least = Math.min(least, Number(process.hrtime.bigint() - start) / calls);
  }
  return least;
};

let sink = 0;
const format_ns = messages.map(({ locale, document: ftl, key, args }) => {
  const bundle = new FluentBundle(locale);
  bundle.addResource(new FluentResource(ftl));
  const pattern = bundle.getMessage(key).value;
  return best(() => {
    for (let i = 0; i < calls; ++i) sink += bundle.formatPattern(pattern, args, []).length;
  });
});
const parse_ns = best(() => {
  for (let i = 0; i < calls; ++i) sink += new FluentResource(document).body.length;
});
process.stdout.write(JSON.stringify({ format_ns, parse_ns, sink }) + "\n");
