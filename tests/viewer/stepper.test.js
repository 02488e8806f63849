// Browser test of docs/stepper.html: opens the page from file:// in Debian's
// Chromium and checks what it shows against the traces in docs/trace/.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const PAGE = pathToFileURL(path.join(ROOT, 'docs', 'stepper.html')).href;
const PAGE_PY = path.join(ROOT, 'tracer', 'page.py');
const PROGRAMS = ['nodechain', 'lifodemo', 'factorials'];
// The page's own reader: a classic script that sets one global.
require(path.join(ROOT, 'viewer', 'trace-reader.js'));
const reader = globalThis.StepperTraceReader;

// A trace file's object with every step whole, as the page's reader rebuilds them.
function expanded(raw) {
  const trace = reader.open(raw);
  assert.ok(trace, 'a trace of format ' + reader.FORMAT);
  return Object.assign({}, raw, { steps: Array.from({ length: trace.length }, (_, i) => trace.step(i)) });
}

const traces = Object.fromEntries(
  PROGRAMS.map((name) => [name, expanded(JSON.parse(fs.readFileSync(path.join(ROOT, 'docs', 'trace', name + '.json'), 'utf8')))]),
);

let browser;
let context;

before(async () => {
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
  context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
});

after(async () => {
  if (browser) await browser.close();
});

// A page that records every console error, page error and request that is
// not file://; the test fails at its end if there was any.
async function openPage(t, url, viewport) {
  const page = await context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') problems.push('console: ' + message.text());
  });
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  page.on('request', (request) => {
    if (!request.url().startsWith('file://')) problems.push('request: ' + request.url());
  });
  t.after(async () => {
    await page.close();
    assert.deepEqual(problems, []);
  });
  await page.goto(url);
  return page;
}

// A temporary folder, removed when test `t` ends.
function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'stepper-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Writes `trace` as a standalone page in a temporary folder; returns its path.
function writeStandalone(t, trace) {
  const dir = tempDir(t);
  const json = path.join(dir, trace.program + '.json');
  fs.writeFileSync(json, JSON.stringify(trace));
  const out = path.join(dir, trace.program + '.html');
  execFileSync('python3', [PAGE_PY, 'page', out, json]);
  return out;
}

// What the page shows, read from the DOM.
function readPage(page) {
  return page.evaluate(() => {
    const lines = (mark) =>
      [...document.querySelectorAll('#source .line.' + mark + ' .num')].map((n) => Number(n.textContent));
    const blockName = (element) => {
      const group = element.closest('g.block, g.freed');
      return group.dataset.block || group.dataset.freed;
    };
    const centre = (element) => {
      const box = element.getBBox();
      return Math.round(box.x + box.width / 2);
    };
    const blocks = {};
    for (const group of document.querySelectorAll('#heap g.block')) {
      const values = {};
      for (const cell of group.querySelectorAll('g.cell')) {
        const text = cell.querySelector('text.value');
        values[cell.dataset.field] = text ? text.textContent : cell.classList.contains('pointer') ? '(pointer)' : '';
      }
      const boxes = [...group.querySelectorAll('rect.cell-box')].map((rect) => rect.getBBox());
      blocks[group.dataset.block] = {
        values,
        lost: group.classList.contains('lost'),
        isNew: group.classList.contains('new'),
        x: Math.round(boxes[0].x),
        y: Math.round(boxes[0].y),
        centre: Math.round((boxes[0].x + boxes[boxes.length - 1].x + boxes[boxes.length - 1].width) / 2),
      };
    }
    const labels = [...document.querySelectorAll('#heap text.root-label')].map((label) => ({
      text: label.textContent,
      x: centre(label),
      main: label.classList.contains('main'),
    }));
    // The texts and boxes in the heap that an arrow runs through, sampled
    // every 2 pixels along it, but for the box it starts in. Each is shrunk
    // by a pixel, so that touching is allowed.
    const inside = (p, b) => p.x > b.x + 1 && p.x < b.x + b.width - 1 && p.y > b.y + 1 && p.y < b.y + b.height - 1;
    const obstacles = [
      ...[...document.querySelectorAll('#heap svg text')].map((text) => [text.textContent, text.getBBox()]),
      ...[...document.querySelectorAll('#heap rect')].map((rect) => ['box of ' + blockName(rect), rect.getBBox()]),
    ];
    const crossed = [];
    for (const arrow of document.querySelectorAll('#heap path.arrow')) {
      const start = arrow.getPointAtLength(0);
      const length = arrow.getTotalLength();
      for (let along = 0; along <= length; along += 2) {
        const p = arrow.getPointAtLength(along);
        const hit = obstacles.find(([, b]) => inside(p, b) && !inside(start, b));
        if (hit) {
          crossed.push(hit[0]);
          break;
        }
      }
    }
    const end = document.getElementById('end');
    const endWhat = end.querySelector('.end-what');
    const returned = document.getElementById('returned');
    return {
      hash: location.hash,
      position: document.getElementById('position').textContent,
      slider: document.getElementById('slider').value,
      current: lines('current'),
      next: lines('next'),
      waiting: lines('waiting'),
      output: document.getElementById('output').textContent,
      outputScrolledToEnd: (({ scrollTop, clientHeight, scrollHeight }) => scrollTop + clientHeight >= scrollHeight - 1)(
        document.getElementById('output')),
      frames: [...document.querySelectorAll('#frames .frame .fn')].map((n) => n.textContent),
      frameHeads: [...document.querySelectorAll('#frames .frame .at')].map((n) => n.textContent),
      blocks,
      labels,
      freed: [...document.querySelectorAll('#heap g.freed')].map((g) => g.dataset.freed),
      crossed,
      end: end.hidden ? null : endWhat.textContent,
      endRest: end.hidden ? null : [...end.children].slice(1).map((e) => e.textContent),
      returned: returned.hidden ? null : returned.textContent,
      disabled: Object.fromEntries(
        ['first', 'back', 'forward', 'last', 'over', 'out'].map((id) => [id, document.getElementById(id).disabled]),
      ),
    };
  });
}

// How a value in a box should read.
function cellText(value) {
  if (value === null || (typeof value === 'object' && (value.ref || value.dangling))) return '(pointer)';
  if (typeof value === 'string') return value === '' ? '""' : value;
  return String(value);
}

// The values along a chain, from a pointer by way of `next`, as the trace has them.
function chainValues(heap, pointer) {
  const values = [];
  const seen = new Set();
  while (pointer && pointer.ref && heap[pointer.ref] && !seen.has(pointer.ref)) {
    seen.add(pointer.ref);
    values.push(cellText(heap[pointer.ref].fields.data));
    pointer = heap[pointer.ref].fields.next;
  }
  return values;
}

// The values drawn left to right in the row of block `id`.
function drawnRow(blocks, id) {
  return Object.values(blocks)
    .filter((block) => block.y === blocks[id].y)
    .sort((a, b) => a.x - b.x)
    .map((block) => block.values.data);
}

// Checks everything the page shows at step `index` of `name` against the trace.
function checkStep(shown, name, index) {
  const trace = traces[name];
  const step = trace.steps[index];
  const where = name + ' step ' + (index + 1);
  assert.equal(shown.hash, '#' + name + '/' + (index + 1), where);
  assert.equal(shown.position, 'Step ' + (index + 1) + ' of ' + trace.steps.length, where);
  assert.equal(shown.slider, String(index + 1), where);
  assert.deepEqual(shown.current, [step.line], where);
  const next = trace.steps[index + 1];
  assert.deepEqual(shown.next, next ? [next.line] : [], where);
  assert.deepEqual(shown.waiting, [...new Set(step.frames.slice(0, -1).map((f) => f.line))].sort((a, b) => a - b), where);
  assert.equal(shown.output, step.stdout, where);
  assert.ok(shown.outputScrolledToEnd, where + ': the newest output in sight');
  assert.deepEqual(shown.frames, step.frames.map((f) => f.function).reverse(), where);
  assert.deepEqual(shown.frameHeads, step.frames.map((f, depth) => 'depth ' + depth + ', line ' + f.line).reverse(), where);

  const expectedBlocks = {};
  for (const [id, block] of Object.entries(step.heap)) {
    expectedBlocks[id] = Object.fromEntries(Object.entries(block.fields || {}).map(([k, v]) => [k, cellText(v)]));
  }
  const drawnBlocks = Object.fromEntries(Object.entries(shown.blocks).map(([id, b]) => [id, b.values]));
  assert.deepEqual(drawnBlocks, expectedBlocks, where);
  assert.deepEqual(Object.keys(shown.blocks).filter((id) => shown.blocks[id].lost), [], where + ': nothing is lost');
  assert.deepEqual(shown.crossed, [], where + ': what an arrow runs through');

  // Each pointer that main's structure keeps is drawn over the block it
  // points at, and the chain from it runs left to right in one row.
  for (const [local, value] of Object.entries(step.frames[0].locals)) {
    if (value === null || typeof value !== 'object') continue;
    for (const [field, pointer] of Object.entries(value)) {
      if (!pointer || !pointer.ref) continue;
      const label = name === 'lifodemo' ? local + '.' + field : field;
      const drawn = shown.labels.filter((l) => l.text === label && l.main);
      assert.equal(drawn.length, 1, where + ': one label ' + label);
      assert.ok(Math.abs(drawn[0].x - shown.blocks[pointer.ref].centre) <= 1, where + ': ' + label + ' over its block');
      if (field === 'head' || field === 'top') {
        assert.deepEqual(drawnRow(shown.blocks, pointer.ref), chainValues(step.heap, pointer), where + ': ' + label);
      }
    }
  }

  const isLast = index === trace.steps.length - 1;
  assert.equal(shown.end, isLast ? 'After this step the program ends, with exit status 0.' : null, where);
  assert.deepEqual(shown.endRest, isLast ? [] : null, where);
  const returned = step.returned ? step.returned.function + ' returned ' + step.returned.value : null;
  assert.equal(shown.returned, returned, where);
}

function depth(name, index) {
  return traces[name].steps[index].frames.length;
}

// The step that "step over" (limit = depth) or "step out" (depth - 1) should reach.
function nextWithin(name, index, limit) {
  const steps = traces[name].steps;
  for (let i = index + 1; i < steps.length; i++) if (steps[i].frames.length <= limit) return i;
  return -1;
}

test('the traces hold what the checks below rely on', () => {
  const node = traces.nodechain.steps;
  assert.ok(node.some((s) => s.frames.length > 1 && Object.keys(s.heap).length >= 5), 'a call with five nodes');
  assert.ok(traces.factorials.steps.some((s) => s.frames.length === 8), 'seven calls of fact');
  assert.ok(traces.factorials.steps.some((s) => s.returned), 'a returned value');
  for (const name of PROGRAMS) {
    const { end, steps } = traces[name];
    assert.deepEqual([end.kind, end.status, end.stdout], ['exit', 0, steps[steps.length - 1].stdout], name);
  }
});

test('the page reader rebuilds every step as trace.py --expand prints it, in any order', () => {
  const fixture = path.join(__dirname, 'fixtures', 'student.json');
  const files = PROGRAMS.map((name) => path.join(ROOT, 'docs', 'trace', name + '.json')).concat(fixture);
  for (const file of files) {
    const whole = JSON.parse(execFileSync('python3', [path.join(ROOT, 'tracer', 'trace.py'), '--expand', file]));
    const trace = reader.open(JSON.parse(fs.readFileSync(file, 'utf8')));
    const wanted = whole.steps.map((step) => JSON.stringify(step));
    const order = [...wanted.keys()].reverse().concat([...wanted.keys()].filter((i) => i % 3 === 0));
    for (const i of order) assert.equal(JSON.stringify(trace.step(i)), wanted[i], file + ' step ' + (i + 1));
    assert.deepEqual([...wanted.keys()].map((i) => trace.depth(i)), whole.steps.map((step) => step.frames.length));
  }
});

test('nodechain, stepped through with the arrow keys, shows every step as the trace has it', async (t) => {
  const page = await openPage(t, PAGE + '#nodechain/1');
  const steps = traces.nodechain.steps;
  const times = [];
  checkStep(await readPage(page), 'nodechain', 0);
  for (let i = 1; i < steps.length; i++) {
    await page.keyboard.press('ArrowRight');
    checkStep(await readPage(page), 'nodechain', i);
    times.push(await page.evaluate(() => window.stepperPage.lastRenderMs));
  }
  // Forward at the last step stays there.
  await page.keyboard.press('ArrowRight');
  checkStep(await readPage(page), 'nodechain', steps.length - 1);
  for (let i = steps.length - 2; i >= steps.length - 4; i--) {
    await page.keyboard.press('ArrowLeft');
    checkStep(await readPage(page), 'nodechain', i);
  }
  await page.keyboard.press('Home');
  checkStep(await readPage(page), 'nodechain', 0);
  await page.keyboard.press('End');
  checkStep(await readPage(page), 'nodechain', steps.length - 1);

  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  t.diagnostic('render time per step over ' + times.length + ' steps: median ' + median.toFixed(2) +
    ' ms, slowest ' + times[times.length - 1].toFixed(2) + ' ms');
});

test('a link opens its step, and the buttons and the slider move through lifodemo', async (t) => {
  const steps = traces.lifodemo.steps;
  const start = steps.findIndex((s) => s.stdout.includes('Carol pushed'));
  const page = await openPage(t, PAGE + '#lifodemo/' + (start + 1));
  checkStep(await readPage(page), 'lifodemo', start);

  await page.click('#forward');
  checkStep(await readPage(page), 'lifodemo', start + 1);
  await page.click('#back');
  await page.click('#back');
  checkStep(await readPage(page), 'lifodemo', start - 1);
  await page.click('#last');
  const last = await readPage(page);
  checkStep(last, 'lifodemo', steps.length - 1);
  assert.deepEqual(last.disabled, { first: false, back: false, forward: true, last: true, over: true, out: true });
  await page.click('#first');
  const first = await readPage(page);
  checkStep(first, 'lifodemo', 0);
  assert.equal(first.disabled.back, true);

  // A pop run by a stack's destructor at main's closing brace.
  const drain = steps.findIndex((s) => s.frames.length === 3 && s.frames[1].function.includes('~Stack'));
  await page.locator('#slider').fill(String(drain + 1));
  checkStep(await readPage(page), 'lifodemo', drain);

  // Reloading keeps the step.
  await page.reload();
  checkStep(await readPage(page), 'lifodemo', drain);

  // Following a link on the open page goes there.
  await page.evaluate(() => {
    location.hash = '#factorials/3';
  });
  await page.waitForFunction(() => document.getElementById('position').textContent.startsWith('Step 3 '));
  checkStep(await readPage(page), 'factorials', 2);
});

test('step over and step out in factorials land where the call stack says', async (t) => {
  const steps = traces.factorials.steps;
  const deepest = steps.findIndex((s) => s.frames.length === 8);
  const page = await openPage(t, PAGE + '#factorials/' + (deepest + 1));
  let shown = await readPage(page);
  checkStep(shown, 'factorials', deepest);
  assert.deepEqual(shown.frames, ['fact', 'fact', 'fact', 'fact', 'fact', 'fact', 'fact', 'main']);

  // Out of fact(0), then out of fact(1): each time the value comes back.
  let index = deepest;
  for (const returned of ['fact returned 1', 'fact returned 1']) {
    await page.click('#out');
    index = nextWithin('factorials', index, depth('factorials', index) - 1);
    shown = await readPage(page);
    checkStep(shown, 'factorials', index);
    assert.equal(shown.returned, returned);
  }
  // Over, from a line of main that calls fact: the next step in main, past
  // every step of the call; from within fact(1), past fact(0).
  const open = (i) => page.evaluate((n) => window.stepperPage.show('factorials', n), i + 1);
  const calls = (i, from) => i + 1 < steps.length && steps[i].frames.length === from && steps[i + 1].frames.length > from;
  const callsFromMain = steps.findIndex((s, i) => calls(i, 1));
  const callsFromFact = steps.findIndex((s, i) => calls(i, 2));
  for (const from of [callsFromMain, callsFromFact]) {
    await open(from);
    await page.click('#over');
    const over = nextWithin('factorials', from, depth('factorials', from));
    assert.ok(over > from + 1, 'the step over skips a call');
    checkStep(await readPage(page), 'factorials', over);
  }
  await open(callsFromMain);
  assert.equal((await readPage(page)).disabled.out, true, 'no step out of main');
});

test('a bad address opens the first step of the first program', async (t) => {
  const page = await openPage(t, 'about:blank');
  for (const hash of ['', '#', '#nope/3', '#nodechain/0', '#nodechain/99999', '#nodechain/x', '#lifodemo', '#%E0%A4%A/2']) {
    await page.goto(PAGE + hash);
    checkStep(await readPage(page), 'nodechain', 0);
    await page.goto('about:blank');
  }
});

test('the page is usable at 830 pixels wide', async (t) => {
  const page = await openPage(t, PAGE + '#nodechain/40', { width: 830, height: 900 });
  checkStep(await readPage(page), 'nodechain', 39);
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.equal(overflow, 0, 'no sideways scrolling of the page');
  await page.click('#forward');
  checkStep(await readPage(page), 'nodechain', 40);
});

// A student's program: a leak, a dangling pointer, a crash, and a source and
// output that try to inject markup into the page.
test('a standalone page shows a hostile program as text, with its lost and deleted blocks', async (t) => {
  const raw = JSON.parse(fs.readFileSync(path.join(__dirname, 'fixtures', 'student.json'), 'utf8'));
  const trace = expanded(raw);
  const out = writeStandalone(t, raw);
  const html = fs.readFileSync(out, 'utf8');
  assert.ok(!html.includes('<img'), 'no markup from the program in the page file');

  const page = await openPage(t, pathToFileURL(out).href + '#student/10');
  assert.deepEqual(await page.evaluate(() => stepperTraces), [raw], 'the data reads back unchanged');
  assert.equal(await page.locator('img, #heap foreignObject').count(), 0);
  assert.equal(await page.evaluate(() => document.querySelectorAll('script').length), 3);
  const line12 = await page.locator('#source .line').nth(11).locator('.code').textContent();
  assert.equal(line12, trace.code.split('\n')[11]);

  let shown = await readPage(page);
  assert.equal(shown.output, trace.steps[9].stdout);
  assert.equal(shown.end, 'In line 19 the program crashes: Segmentation fault (SIGSEGV).');
  assert.deepEqual(shown.endRest, ['After this step it prints:', '</p>\n', 'On its standard error:', 'warning: <b>\n']);
  assert.deepEqual(shown.current, [19]);
  assert.equal(await page.locator('#source .line.crash .num').textContent(), '19');
  assert.deepEqual(Object.keys(shown.blocks).sort(), ['b1', 'b3']);
  assert.equal(shown.blocks.b1.lost, false);
  assert.equal(shown.blocks.b3.lost, true);
  assert.deepEqual(shown.freed, ['b2']);
  // Both head->next and p point at the deleted block: its box ends head's
  // row, under the label p, and neither arrow runs through a text or a box.
  assert.equal(await page.locator('#heap path.arrow.dangling').count(), 2);
  const freedBox = await page.locator('#heap g.freed rect').evaluate((rect) => rect.getBBox().y);
  assert.equal(Math.round(freedBox), shown.blocks.b1.y);
  assert.deepEqual(shown.labels.map((label) => label.text), ['spare', 'head', 'p']);
  assert.deepEqual(shown.crossed, []);
  const blanks = await page.locator('#output .blank').allTextContents();
  assert.deepEqual(blanks, ['  ']);
  // The heading's sample of that mark holds one space, which alone would have no height.
  const sample = await page.locator('.output-pane h2 .blank').boundingBox();
  assert.ok(sample.width >= 8 && sample.height >= 10, JSON.stringify(sample));

  // The untyped block made for `new Node{twice(2), ...}` while twice runs.
  await page.keyboard.press('Home');
  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
  shown = await readPage(page);
  assert.deepEqual(shown.frames, ['twice', 'main']);
  assert.deepEqual(shown.blocks.b2.values, { '(type unknown)': '16 bytes' });
  assert.equal(shown.blocks.b2.isNew, true);
  await page.keyboard.press('ArrowRight');
  assert.equal((await readPage(page)).returned, 'twice returned 4');
});

test('a long chain, a tree and blocks of other kinds are all drawn, the heap scrolling', async (t) => {
  const heap = {};
  for (let i = 1; i <= 40; i++) {
    heap['b' + i] = { type: 'Node', fields: { data: i * 10, next: i < 40 ? { ref: 'b' + (i + 1) } : null } };
  }
  const children = { 41: [42, 43], 42: [44, null] };
  for (let i = 41; i <= 44; i++) {
    const [left, right] = children[i] || [null, null];
    heap['b' + i] = { type: 'Tree', fields: { key: i, left: left && { ref: 'b' + left }, right: right && { ref: 'b' + right } } };
  }
  heap.b45 = { type: 'char[]', text: 'hello' };
  heap.b46 = { type: null, size: 24 };
  heap.b47 = { type: 'int[]', items: [7, { ref: 'b48' }, null] };
  heap.b48 = { type: 'int', value: 5 };
  // The characters of a long std::string, held by a local, and of one no longer held.
  const name = 'a name of more than fifteen characters';
  heap.b49 = { type: 'char[]', text: name, string: true };
  heap.b50 = { type: 'char[]', text: 'another name, long gone by now' };
  // A lost block that still points into the list: its arrow goes up past the captions.
  heap.b51 = { type: 'Node', fields: { data: 510, next: { ref: 'b2' } } };
  const locals = {
    head: { ref: 'b1' }, root: { ref: 'b41' }, word: { ref: 'b45' }, mid: { ref: 'b20', offset: 4 }, name,
  };
  const trace = {
    format: 2, program: 'big', source: 'big.cpp', code: 'int main() {\n    return 0;\n}\n',
    end: { kind: 'limit', steps: 1, message: 'The tracer stopped after 1 step: the program may never end.' },
    steps: [{ line: 2, frames: [{ function: 'main', line: 2, locals }], globals: { table: { ref: 'b47' } }, heap }],
  };
  const page = await openPage(t, pathToFileURL(writeStandalone(t, trace)).href + '#big/1');
  const shown = await readPage(page);
  assert.deepEqual(drawnRow(shown.blocks, 'b1'), chainValues(heap, { ref: 'b1' }));
  assert.deepEqual(shown.blocks.b41.values, { key: '41', left: '(pointer)', right: '(pointer)' });
  assert.deepEqual(shown.blocks.b45.values, { 'char[]': '"hello"' });
  assert.deepEqual(shown.blocks.b46.values, { '(type unknown)': '24 bytes' });
  assert.deepEqual(shown.blocks.b47.values, { '[0]': '7', '[1]': '(pointer)', '[2]': '(pointer)' });
  assert.deepEqual(shown.blocks.b48.values, { int: '5' });
  assert.deepEqual(Object.keys(shown.blocks).filter((id) => shown.blocks[id].lost), ['b46', 'b50', 'b51'],
    'a global keeps its blocks, and a string its characters');
  assert.equal(shown.end, 'The tracer stopped after 1 step: the program may never end.');
  assert.deepEqual(shown.labels.map((l) => l.text).sort(), ['head', 'mid', 'root', 'table', 'word']);
  assert.deepEqual(shown.crossed, []);
  assert.deepEqual(shown.frames, ['main', 'global variables']);
  assert.deepEqual(shown.frameHeads, ['depth 0, line 2', '']);
  const sizes = await page.evaluate(() => {
    const heapBox = document.getElementById('heap');
    return { page: document.documentElement.scrollWidth - window.innerWidth, heap: heapBox.scrollWidth - heapBox.clientWidth };
  });
  assert.equal(sizes.page, 0, 'the page itself does not scroll sideways');
  assert.ok(sizes.heap > 0, 'the heap scrolls instead');
});

test('page.py writes the same data script twice, and one per trace', (t) => {
  const dir = tempDir(t);
  const copy = path.join(dir, 'student.json');
  fs.copyFileSync(path.join(__dirname, 'fixtures', 'student.json'), copy);
  execFileSync('python3', [PAGE_PY, 'scripts', copy]);
  const first = fs.readFileSync(path.join(dir, 'student.js'));
  execFileSync('python3', [PAGE_PY, 'scripts', copy]);
  assert.deepEqual(fs.readFileSync(path.join(dir, 'student.js')), first);
  const text = first.toString('utf8');
  assert.ok(text.startsWith('stepperTraces.push(JSON.parse(String.raw`{"format":2,'));
  assert.ok(text.endsWith('\n]}`));\n'));
  assert.ok(!text.includes('<'), 'every "<" is escaped');
  assert.equal(text.split('\n').length, 2 + 10 + 1, 'one line per step');
});
