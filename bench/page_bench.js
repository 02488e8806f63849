// Times the step-through page on a trace: how long a standalone page takes
// to show its first step, and how long each step takes, from the first step
// after opening (a cold first step counts), stepping forward and jumping to
// steps far apart. Prints one JSON object a page, one a line.
//
//   node bench/page_bench.js STEPS_TO_TIME PAGE.html [PAGE.html ...]
//
// open_ms is from the request of the page to its first step shown, as the
// test sees it; a step's time is the page's work for it (stepperPage's
// lastRenderMs) and, in step_ms_*, the browser's style and layout after it
// too, which the next frame cannot show without. The page's address is
// written once stepping stops, not in any step, so no step's time holds it.
// Needs playwright-core from tests/viewer (npm ci there) and /usr/bin/chromium.
'use strict';

const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { chromium } = require(path.join(__dirname, '..', 'tests', 'viewer', 'node_modules', 'playwright-core'));

function percentile(values, fraction) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(fraction * sorted.length) - 1)];
}

const round = (ms) => Math.round(ms * 100) / 100;

// The figures of one page, opened in a context of its own.
async function measure(browser, page, count) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const tab = await context.newPage();
    const started = Date.now();
    await tab.goto(pathToFileURL(page).href);
    await tab.waitForFunction(() => /^Step 1 of /.test(document.getElementById('position').textContent));
    const openMs = Date.now() - started;
    const total = await tab.evaluate(() => Number(document.getElementById('slider').max));
    const steps = Math.min(Number(count), total - 1);
    // One step as the page takes it: a key pressed, then the style and
    // layout that the browser must work out before it can paint.
    const timed = (how) => tab.evaluate((move) => {
      const started = performance.now();
      if (move.key) document.dispatchEvent(new KeyboardEvent('keydown', { key: move.key, bubbles: true }));
      else window.stepperPage.show(move.program, move.step);
      document.getElementById('drawing').getBoundingClientRect();
      return [window.stepperPage.lastRenderMs, performance.now() - started];
    }, how);
    const forward = [];
    for (let i = 0; i < steps; i++) forward.push(await timed({ key: 'ArrowRight' }));
    // Jumps, each to a step far from the one before: rebuilt from its keyframe.
    const program = await tab.evaluate(() => document.querySelector('#programs button').textContent);
    const jumps = [];
    for (let i = 0; i < steps; i++) jumps.push(await timed({ program, step: 1 + ((i * 7919) % total) }));
    const all = forward.concat(jumps);
    const whole = (times) => times.map(([, ms]) => ms);
    const own = (times) => times.map(([ms]) => ms);
    return {
      page: path.basename(page),
      steps: total,
      open_ms: openMs,
      step_ms_p95: round(percentile(whole(all), 0.95)),
      step_ms_median: round(percentile(whole(all), 0.5)),
      forward_ms_p95: round(percentile(whole(forward), 0.95)),
      jump_ms_p95: round(percentile(whole(jumps), 0.95)),
      first_step_ms: round(whole(forward)[0]),
      render_ms_p95: round(percentile(own(all), 0.95)),
    };
  } finally {
    await context.close();
  }
}

async function main() {
  const [count, ...pages] = process.argv.slice(2);
  if (!(Number(count) > 0) || pages.length === 0) throw new Error('usage: node bench/page_bench.js STEPS_TO_TIME PAGE.html...');
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
  });
  try {
    for (const page of pages) console.log(JSON.stringify(await measure(browser, page, count)));
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error('page_bench.js: ' + error.message);
  process.exit(1);
});
