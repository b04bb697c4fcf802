// Opens the documentation page in Debian's headless chromium, driven by playwright-core, with
// every request to another host than the page's refused, and waits until the rendered page shows
// each of the given texts. The page must come with a Content-Security-Policy, and once the
// network is quiet neither a request to another host nor a policy violation may have happened.
// Exit 0: all shown, nothing else asked for; 1: not within the time, or another host asked for,
// or the policy missing or broken; 2: usage or start.
//
//   TW_NODE_MODULES=<dir> node api_docs_browser.cjs http://127.0.0.1:PORT/api-docs getMediaFiles
const path = require('node:path');

const modules = process.env.TW_NODE_MODULES;
const [url, ...texts] = process.argv.slice(2);
if (!modules || !url || texts.length === 0) {
  console.error('usage: TW_NODE_MODULES=<dir> node api_docs_browser.cjs <url> <text>...');
  process.exit(2);
}
const { chromium } = require(path.join(modules, 'playwright-core'));
const executablePath = process.env.TW_CHROMIUM || '/usr/bin/chromium';
const waitMs = Number(process.env.TW_BROWSER_WAIT_MS || 60000);

(async () => {
  const browser = await chromium.launch({
    executablePath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
  const refused = [];
  const problems = [];
  try {
    const page = await browser.newPage();
    const host = new URL(url).host;
    await page.route('**/*', (route) => {
      const target = new URL(route.request().url());
      if (target.host === host || target.protocol === 'data:' || target.protocol === 'blob:') {
        return route.continue();
      }
      refused.push(target.href);
      return route.abort();
    });
    // What the policy blocked never reaches the network: the page's own reports of it count too.
    await page.addInitScript(() => {
      window.__policyViolations = [];
      document.addEventListener('securitypolicyviolation', (e) => {
        window.__policyViolations.push(`${e.violatedDirective} ${e.blockedURI || '(inline)'}`);
      });
    });
    const answer = await page.goto(url);
    if (!answer || !answer.headers()['content-security-policy']) {
      problems.push('the page came without a Content-Security-Policy');
    }
    await page.waitForFunction(
      (wanted) => wanted.every((t) => document.body && document.body.innerText.includes(t)),
      texts,
      { timeout: waitMs },
    );
    await page.waitForLoadState('networkidle', { timeout: waitMs });
    for (const v of await page.evaluate(() => window.__policyViolations)) {
      // The viewer's schema library tries `new Function("")` once to learn whether it may
      // compile its checks, and checks without compiling when it may not.
      if (v === 'script-src eval') continue;
      problems.push(`policy violation: ${v}`);
    }
    if (refused.length) problems.push(`asked another host: ${refused.join(' ')}`);
    if (problems.length) {
      console.error(problems.join('\n'));
      process.exitCode = 1;
    }
  } catch (e) {
    console.error(String(e && e.message ? e.message : e));
    if (refused.length) console.error(`asked another host: ${refused.join(' ')}`);
    process.exitCode = 1;
  } finally {
    await browser.close();
  }
})().catch((e) => {
  console.error(String(e && e.stack ? e.stack : e));
  process.exit(2);
});
