// Where the step-through page spends its time on a trace: opens a standalone
// page under Chromium's sampling profiler, steps forward through it, then
// jumps far, and prints for each of the three the functions that took the
// most time, by their own time and by their time with what they call, each
// with its file and line.
//
//   node bench/page_profile.js PAGE.html [STEPS] [TOP]
//
// Needs playwright-core from tests/viewer (npm ci there) and /usr/bin/chromium.
'use strict';

const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { chromium } = require(path.join(__dirname, '..', 'tests', 'viewer', 'node_modules', 'playwright-core'));

// Self and total time (ms) of each function of a CPU profile, by name and place.
function summarize(profile) {
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const parent = new Map();
  for (const node of profile.nodes) for (const child of node.children || []) parent.set(child, node.id);
  const self = new Map();
  const total = new Map();
  const gaps = profile.timeDeltas;
  profile.samples.forEach((id, i) => {
    const ms = (gaps[i + 1] !== undefined ? gaps[i + 1] : 0) / 1000;
    const name = (node) => {
      const f = node.callFrame;
      return (f.functionName || '(anonymous)') + ' ' + path.basename(f.url || '') + ':' + (f.lineNumber + 1);
    };
    const own = name(byId.get(id));
    self.set(own, (self.get(own) || 0) + ms);
    const seen = new Set();
    for (let at = id; at !== undefined; at = parent.get(at)) {
      const key = name(byId.get(at));
      if (seen.has(key)) continue;
      seen.add(key);
      total.set(key, (total.get(key) || 0) + ms);
    }
  });
  return { self, total };
}

function top(map, count) {
  return [...map].sort((a, b) => b[1] - a[1]).slice(0, count).map(([name, ms]) => ms.toFixed(1).padStart(9) + ' ms  ' + name);
}

async function main() {
  const [page, steps = '200', count = '25'] = process.argv.slice(2);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
  });
  try {
    const tab = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
    const cdp = await tab.context().newCDPSession(tab);
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
    await tab.goto(pathToFileURL(page).href);
    await tab.waitForFunction(() => /^Step 1 of /.test(document.getElementById('position').textContent));
    const opened = summarize((await cdp.send('Profiler.stop')).profile);
    const total = await tab.evaluate(() => Number(document.getElementById('slider').max));
    const program = await tab.evaluate(() => document.querySelector('#programs button').textContent);
    await cdp.send('Profiler.start');
    for (let i = 0; i < Math.min(Number(steps), total - 1); i++) await tab.keyboard.press('ArrowRight');
    const stepped = summarize((await cdp.send('Profiler.stop')).profile);
    await cdp.send('Profiler.start');
    for (let i = 0; i < Number(steps); i++) {
      await tab.evaluate(([name, step]) => window.stepperPage.show(name, step), [program, 1 + ((i * 7919) % total)]);
    }
    const jumped = summarize((await cdp.send('Profiler.stop')).profile);
    for (const [title, found] of [['opening', opened], ['stepping forward from the first step', stepped], ['jumping far', jumped]]) {
      console.log('== ' + title + ', own time');
      console.log(top(found.self, Number(count)).join('\n'));
      console.log('== ' + title + ', with what it calls');
      console.log(top(found.total, Number(count)).join('\n'));
    }
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error('page_profile.js: ' + error.message);
  process.exit(1);
});
