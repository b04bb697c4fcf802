// Validates JSON values against JSON Schemas with ajv (draft 2020-12, strict mode, so a keyword
// that no draft knows fails the compile). Input: one JSON file,
//   {"schemas": {name: schema, ...}, "cases": [{"name": ..., "schema": name, "value": ...}, ...]}
// Output: one line per case, "<name> valid" or "<name> invalid <ajv's error text>". A schema
// that does not compile ends the run with a non-zero status and the reason on standard error.
import { readFileSync } from "node:fs";
import Ajv2020 from "ajv/dist/2020.js";

const input = JSON.parse(readFileSync(process.argv[2], "utf8"));
const ajv = new Ajv2020({ strict: true, allErrors: true });
const validators = new Map();
for (const [name, schema] of Object.entries(input.schemas)) {
  validators.set(name, ajv.compile(schema));
}
for (const c of input.cases) {
  const validate = validators.get(c.schema);
  if (!validate) throw new Error(`no schema named ${c.schema}`);
  if (validate(c.value)) {
    console.log(`${c.name} valid`);
  } else {
    console.log(`${c.name} invalid ${ajv.errorsText(validate.errors)}`);
  }
}
