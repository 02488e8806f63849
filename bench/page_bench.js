// Times the step-through page on a trace: how long a standalone page takes
// to show its first step, and how long each step takes to draw, stepping
// forward and jumping to steps far apart. Prints one JSON object.
//
//   node bench/page_bench.js PAGE.html STEPS_TO_TIME
//
// Needs playwright-core from tests/viewer (npm ci there) and /usr/bin/chromium.
'use strict';

const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { chromium } = require(path.join(__dirname, '..', 'tests', 'viewer', 'node_modules', 'playwright-core'));

function percentile(values, fraction) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(fraction * sorted.length) - 1)];
}

async function main() {
  const [page, count] = process.argv.slice(2);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
  });
  try {
    const tab = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
    const started = Date.now();
    await tab.goto(pathToFileURL(page).href);
    await tab.waitForFunction(() => /^Step 1 of /.test(document.getElementById('position').textContent));
    const openMs = Date.now() - started;
    const total = await tab.evaluate(() => Number(document.getElementById('slider').max));
    const steps = Math.min(Number(count), total - 1);
    const times = [];
    for (let i = 0; i < steps; i++) {
      await tab.keyboard.press('ArrowRight');
      times.push(await tab.evaluate(() => window.stepperPage.lastRenderMs));
    }
    // Jumps, each to a step far from the one before: rebuilt from its keyframe.
    const program = await tab.evaluate(() => document.querySelector('#programs button').textContent);
    for (let i = 0; i < steps; i++) {
      const target = 1 + ((i * 7919) % total);
      times.push(await tab.evaluate(([name, step]) => {
        window.stepperPage.show(name, step);
        return window.stepperPage.lastRenderMs;
      }, [program, target]));
    }
    console.log(JSON.stringify({ steps: total, open_ms: openMs, step_ms_p95: percentile(times, 0.95), step_ms_median: percentile(times, 0.5) }));
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error('page_bench.js: ' + error.message);
  process.exit(1);
});
