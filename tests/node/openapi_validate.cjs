// Fetches the OpenAPI document at the given address and validates it as OpenAPI 3.1 with
// @readme/openapi-parser. Exit 0: valid; 1: invalid (the errors on stderr); 2: usage or fetch.
//
//   TW_NODE_MODULES=<node_modules> node openapi_validate.cjs http://127.0.0.1:PORT/v1/openapi.json
const path = require('node:path');

const modules = process.env.TW_NODE_MODULES;
const url = process.argv[2];
if (!modules || !url) {
  console.error('usage: TW_NODE_MODULES=<dir> node openapi_validate.cjs <url>');
  process.exit(2);
}
const { validate } = require(path.join(modules, '@readme/openapi-parser'));

(async () => {
  const answer = await fetch(url);
  if (!answer.ok) {
    console.error(`fetch ${url}: ${answer.status}`);
    process.exit(2);
  }
  const document = await answer.json();
  if (document.openapi !== '3.1.0') {
    console.error(`not an OpenAPI 3.1.0 document: ${document.openapi}`);
    process.exit(1);
  }
  const result = await validate(document);
  if (!result.valid) {
    console.error(JSON.stringify(result.errors, null, 2));
    process.exit(1);
  }
  if (result.warnings && result.warnings.length) console.error(JSON.stringify(result.warnings));
})().catch((e) => {
  console.error(String(e && e.stack ? e.stack : e));
  process.exit(2);
});
