// Loads a probe page in Debian's headless chromium, driven by playwright-core, once per window,
// with that window's initialisation scripts added before the page's own; the page's own script
// reads the appearance global as the front end would, and tries to change it. Prints one JSON
// line: for each label, what the page saw. No request leaves the browser: the page is answered
// from here. Exit 0: probed; 2: usage or start failed.
//
//   TW_NODE_MODULES=<dir> node window_init_scripts_browser.cjs \
//     '[{"label":"main","initScripts":["window.__TARNWHISTLE_WINDOW_APPEARANCE = ..."]}]'
const path = require('node:path');

const modules = process.env.TW_NODE_MODULES;
const [windowsJson] = process.argv.slice(2);
if (!modules || !windowsJson) {
  console.error('usage: TW_NODE_MODULES=<dir> node window_init_scripts_browser.cjs <windows-json>');
  process.exit(2);
}
const { chromium } = require(path.join(modules, 'playwright-core'));
const executablePath = process.env.TW_CHROMIUM || '/usr/bin/chromium';
const pageUrl = 'http://tarnwhistle.invalid/';

// Runs at parse time, so it sees only what was there before the page's own scripts.
const probePage = `<!doctype html><html><head><script>
  const appearance = window.__TARNWHISTLE_WINDOW_APPEARANCE;
  const seen = { present: appearance !== undefined };
  if (seen.present) {
    seen.tintColor = appearance.tintColor;
    seen.frozen = Object.isFrozen(appearance);
    try { appearance.tintColor = 'rgba(1, 2, 3, 0.004)'; } catch (e) { seen.assignmentThrew = true; }
    try { appearance.added = 1; } catch (e) {}
    seen.afterAssignment = appearance.tintColor;
    seen.keys = Object.keys(appearance);
  }
  window.__probe = seen;
</script></head><body></body></html>`;

(async () => {
  const windows = JSON.parse(windowsJson);
  const browser = await chromium.launch({
    executablePath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
  const seen = {};
  try {
    for (const w of windows) {
      const context = await browser.newContext();
      for (const content of w.initScripts) await context.addInitScript({ content });
      const page = await context.newPage();
      await page.route('**/*', (route) => route.fulfill({
        status: 200, contentType: 'text/html', body: probePage,
      }));
      await page.goto(pageUrl);
      seen[w.label] = await page.evaluate(() => window.__probe);
      await context.close();
    }
  } finally {
    await browser.close();
  }
  console.log(JSON.stringify(seen));
})().catch((e) => {
  console.error(String(e && e.stack ? e.stack : e));
  process.exit(2);
});
