// Browser test of what the step-through page keeps from one step to the
// next: the drawing it reaches by changing only what a step changed is the
// drawing made whole, and a step lays the page out once.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launchChromium } = require('./browser.js');

const ROOT = path.resolve(__dirname, '..', '..');
const PAGE_PY = path.join(ROOT, 'tracer', 'page.py');

let browser;

before(async () => {
  browser = await launchChromium();
});

after(async () => {
  if (browser) await browser.close();
});

// A standalone page of the trace files given, in a folder removed when test `t` ends.
function standalone(t, files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'redraw-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const out = path.join(dir, 'page.html');
  execFileSync('python3', [PAGE_PY, 'page', out, ...files]);
  return pathToFileURL(out).href;
}

async function open(t, url, viewport) {
  const context = await browser.newContext({ viewport: viewport || { width: 1280, height: 800 } });
  t.after(() => context.close());
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') problems.push(message.text());
  });
  t.after(() => assert.deepEqual(problems, []));
  await page.goto(url);
  await page.waitForFunction(() => /^Step \d+ of /.test(document.getElementById('position').textContent));
  return page;
}

// In the page: whether the drawing shown is, node for node, attribute for
// attribute, the drawing of the scene shown made anew with nothing kept;
// else the first place where they differ.
function drawnAsWhole() {
  const SVG = 'http://www.w3.org/2000/svg';
  const fresh = window.StepperScene.renderScene(window.stepperPage.scene, {
    make(name, attributes, parent) {
      const node = document.createElementNS(SVG, name);
      for (const key in attributes) node.setAttribute(key, String(attributes[key]));
      if (parent) parent.append(node);
      return node;
    },
    text(node, text) {
      node.textContent = text;
    },
  }, { expanded: window.stepperPage.expanded, zoom: window.stepperPage.zoom });
  const shown = document.querySelector('#drawing > svg');
  if (shown.isEqualNode(fresh)) return null;
  const describe = (node) => (node ? node.outerHTML.slice(0, 300) : 'nothing');
  const walk = (a, b) => {
    if (!a || !b || a.nodeName !== b.nodeName || a.childNodes.length !== b.childNodes.length ||
        (a.nodeType === 1 && a.cloneNode(false).isEqualNode(b.cloneNode(false)) === false) ||
        (a.nodeType === 3 && a.data !== b.data)) {
      return 'shown ' + describe(a) + '\nwhole ' + describe(b);
    }
    for (let i = 0; i < a.childNodes.length; i++) {
      const found = walk(a.childNodes[i], b.childNodes[i]);
      if (found) return found;
    }
    return null;
  };
  return walk(shown, fresh) || 'they differ';
}

// Steps forward through `steps` steps from the first, then jumps to steps
// far apart and back and forth, checking the drawing at each.
async function checkEveryStep(page, program, steps) {
  const total = await page.evaluate(() => Number(document.getElementById('slider').max));
  const count = Math.min(steps, total - 1);
  for (let i = 0; i < count; i++) {
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(drawnAsWhole), null, program + ' step ' + (i + 2));
  }
  for (let i = 0; i < 10; i++) {
    const target = 1 + ((i * 7919) % total);
    await page.evaluate(([name, step]) => window.stepperPage.show(name, step), [program, target]);
    assert.equal(await page.evaluate(drawnAsWhole), null, program + ' jump to ' + target);
    await page.keyboard.press(i % 2 ? 'ArrowLeft' : 'ArrowRight');
    assert.equal(await page.evaluate(drawnAsWhole), null, program + ' a step from ' + target);
  }
}

test('the drawing kept and changed in part from step to step is the drawing made whole', async (t) => {
  const traces = ['nodechain', 'lifodemo', 'factorials'].map((name) => path.join(ROOT, 'docs', 'trace', name + '.json'));
  const fixtures = ['deep', 'buckets', 'cells', 'middle'].map((name) => path.join(__dirname, 'fixtures', name + '.json'));
  const page = await open(t, standalone(t, traces.concat(fixtures)));
  for (const file of traces.concat(fixtures)) {
    const program = JSON.parse(fs.readFileSync(file, 'utf8')).program;
    await page.evaluate((name) => window.stepperPage.show(name, 1), program);
    await checkEveryStep(page, program, 60);
  }
});

// Reading a size after writing the page makes the browser lay it out there
// and then, once more, for the next frame. A step writes all it changes
// first and reads after: one layout, whatever the step shows.
test('a step lays the page out once', async (t) => {
  const fixtures = ['deep', 'buckets', 'echo'].map((name) => path.join(__dirname, 'fixtures', name + '.json'));
  for (const viewport of [{ width: 1280, height: 800 }, { width: 390, height: 844 }]) {
    const page = await open(t, standalone(t, fixtures), viewport);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const layouts = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'LayoutCount').value;
    for (const file of fixtures) {
      const program = JSON.parse(fs.readFileSync(file, 'utf8')).program;
      await page.evaluate((name) => window.stepperPage.show(name, 1), program);
      const total = await page.evaluate(() => Number(document.getElementById('slider').max));
      for (let i = 1; i < Math.min(total, 30); i++) {
        // Laid out before the step, so that only the step's own layouts count.
        await page.evaluate(() => document.body.getBoundingClientRect());
        const before = await layouts();
        await page.evaluate(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight' })));
        assert.equal(await layouts() - before, 1, program + ' at ' + viewport.width + ' px, step ' + (i + 1));
      }
    }
  }
});

// A trace whose output grows at every step, with blanks at the ends of its
// lines and a line that grows over several steps.
function talkingTrace() {
  const steps = [];
  for (let i = 0; i < 40; i++) {
    const out = i % 5 === 4 ? 'line ' + i + '  \n' : i % 3 ? 'x' : 'y ';
    steps.push({ line: 2, stdout: (steps.length ? steps[steps.length - 1].stdout : '') + out,
      frames: [{ function: 'main', line: 2, locals: { i } }], heap: {} });
  }
  return { format: 1, program: 'talking', source: 'talking.cpp', code: 'int main() {\n    return 0;\n}\n',
    end: { kind: 'exit', status: 0 }, steps };
}

// The output pane, node by node: what a step keeps of the step before must
// be what the page writes when it opens at that step.
function outputNodes() {
  return [...document.getElementById('output').childNodes].map((node) => [node.nodeName, node.className || '', node.textContent]);
}

test('the output kept from the step before is the output of the page opened at the step', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'redraw-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const talking = path.join(dir, 'talking.json');
  fs.writeFileSync(talking, JSON.stringify(talkingTrace()));
  const files = [talking, path.join(__dirname, 'fixtures', 'echo.json')];
  const url = standalone(t, files);
  const page = await open(t, url);
  const reference = await open(t, url);
  for (const [program, steps] of [['talking', 40], ['echo', 28]]) {
    const moves = [...Array(steps - 1).keys()].map((i) => i + 2).concat([5, 30, 12, 13, 40, 2, 3].filter((s) => s <= steps));
    await page.evaluate((name) => window.stepperPage.show(name, 1), program);
    for (const [i, step] of moves.entries()) {
      if (i < steps - 1) await page.keyboard.press('ArrowRight');
      else await page.evaluate(([name, at]) => window.stepperPage.show(name, at), [program, step]);
      // A page loaded afresh, not the same page gone to another step.
      await reference.goto('about:blank');
      await reference.goto(url + '#' + program + '/' + step);
      await reference.waitForFunction((at) => document.getElementById('position').textContent.startsWith('Step ' + at + ' '), step);
      assert.deepEqual(await page.evaluate(outputNodes), await reference.evaluate(outputNodes), program + ' step ' + step);
    }
  }
});

// The frames' width of each step, asked in a run's order as the page asks
// it when it opens (a frame and globals kept from the step before are not
// measured again), is that of the step measured afresh.
test('the frames column is as wide as each step measured afresh', () => {
  require(path.join(ROOT, 'viewer', 'trace-reader.js'));
  const Layout = require(path.join(ROOT, 'viewer', 'layout.js'));
  const files = ['nodechain', 'lifodemo', 'factorials'].map((name) => path.join(ROOT, 'docs', 'trace', name + '.json'))
    .concat(['deep', 'buckets', 'cells', 'keys'].map((name) => path.join(__dirname, 'fixtures', name + '.json')));
  let varying = 0;
  for (const file of files) {
    const trace = globalThis.StepperTraceReader.open(JSON.parse(fs.readFileSync(file, 'utf8')));
    const kept = [];
    trace.walk((step) => kept.push(Layout.framesWidth(step)));
    const afresh = [];
    trace.walk((step) => afresh.push(Layout.framesWidth(structuredClone(step))));
    assert.deepEqual(kept, afresh, path.basename(file));
    if (new Set(afresh).size > 1) varying++;
  }
  // Widths that change from step to step, which a width kept too long would miss.
  assert.ok(varying >= 3, varying + ' traces');
});
