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
const { launchChromium } = require('./browser.js');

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
  browser = await launchChromium();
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

// A trace of tests/viewer/fixtures/, as its file holds it.
function fixture(name) {
  return JSON.parse(fs.readFileSync(path.join(__dirname, 'fixtures', name), 'utf8'));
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

// A sentence of the page as written, its code (a <code>) in backticks.
function writtenText(page, selector) {
  return page.locator(selector).evaluate((element) => [...element.childNodes]
    .map((node) => node.nodeName === 'CODE' ? '`' + node.textContent + '`' : node.textContent).join(''));
}

// What the page shows, read from the DOM, once its address has settled on
// the step shown (it is written a moment after stepping stops).
async function readPage(page) {
  await page.waitForFunction(() => location.hash === window.stepperPage.address);
  return page.evaluate(() => {
    const lines = (mark) =>
      [...document.querySelectorAll('#source .line.' + mark + ' .num')].map((n) => Number(n.textContent));
    const boxOf = (element) => {
      const b = element.getBBox();
      return { x: Math.round(b.x), y: Math.round(b.y), w: Math.round(b.width), h: Math.round(b.height) };
    };
    const blocks = {};
    for (const group of document.querySelectorAll('#drawing g.block')) {
      const values = {};
      for (const cell of group.querySelectorAll('g.cell')) {
        const text = cell.querySelector('text.value, text.expand, text.null-in-cell');
        // A text's own words, without the whole value its <title> holds.
        const own = text ? text.firstChild.textContent : '';
        values[cell.dataset.field] = text ? own : cell.classList.contains('pointer') ? '(pointer)' : '';
      }
      const boxes = [...group.querySelectorAll('rect.cell-box')].map(boxOf);
      blocks[group.dataset.block] = {
        values,
        lost: group.classList.contains('lost'),
        isNew: group.classList.contains('new'),
        x: Math.min(...boxes.map((b) => b.x)),
        y: Math.min(...boxes.map((b) => b.y)),
        right: Math.max(...boxes.map((b) => b.x + b.w)),
        bottom: Math.max(...boxes.map((b) => b.y + b.h)),
      };
    }
    const frames = [...document.querySelectorAll('#drawing g.frame')].map((g) => ({
      key: g.dataset.frame,
      fn: g.querySelector('.fn').textContent,
      at: g.querySelector('.at') ? g.querySelector('.at').textContent : '',
      box: boxOf(g.querySelector('rect.frame-box')),
    }));
    // The texts and boxes that an arrow runs through, sampled every 2 pixels
    // along it, but for those its start lies in. Each is shrunk by a pixel,
    // so that touching is allowed.
    const inside = (p, b) => p.x > b.x + 1 && p.x < b.x + b.width - 1 && p.y > b.y + 1 && p.y < b.y + b.height - 1;
    const obstacles = [
      ...[...document.querySelectorAll('#drawing svg text')].map((text) => ['text ' + text.textContent, text.getBBox()]),
      ...[...document.querySelectorAll('#drawing svg rect')].filter((rect) => !rect.closest('defs'))
        .map((rect) => ['box ' + (rect.closest('[data-block],[data-frame],[data-freed]') || { outerHTML: '?' }).outerHTML.slice(0, 40),
          rect.getBBox()]),
    ];
    const crossed = [];
    const arrows = [];
    for (const arrow of document.querySelectorAll('#drawing path.arrow')) {
      const start = arrow.getPointAtLength(0);
      const length = arrow.getTotalLength();
      const end = arrow.getPointAtLength(length);
      arrows.push({ from: arrow.dataset.from, to: arrow.dataset.to, cell: arrow.dataset.cell, toPath: arrow.dataset.toPath,
        kind: arrow.classList[1],
        start: [Math.round(start.x), Math.round(start.y)], end: [Math.round(end.x), Math.round(end.y)] });
      for (let along = 0; along <= length; along += 2) {
        const p = arrow.getPointAtLength(along);
        const hit = obstacles.find(([, b]) => inside(p, b) && !inside(start, b) && !inside(end, b));
        if (hit) {
          crossed.push(arrow.dataset.from + '->' + arrow.dataset.to + ' crosses ' + hit[0]);
          break;
        }
      }
    }
    const end = document.getElementById('end');
    const endWhat = end.querySelector('.end-what');
    // A sentence as written: its code in backticks.
    const written = (element) => [...element.childNodes]
      .map((node) => node.nodeName === 'CODE' ? '`' + node.textContent + '`' : node.textContent).join('');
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
      frames,
      blocks,
      arrows,
      freed: [...document.querySelectorAll('#drawing g.freed')].map((g) => g.dataset.freed),
      crossed,
      said: written(document.getElementById('said')),
      end: end.hidden ? null : written(endWhat),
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
  if (value === null) return 'NULL';
  if (typeof value === 'object' && (value.ref || value.dangling)) return '(pointer)';
  if (typeof value === 'object' && value.unset === true) return '?';
  if (typeof value === 'string') return JSON.stringify(value);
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

// The values drawn left to right in the row of block `id`, from that block on.
function drawnRow(blocks, id) {
  return Object.values(blocks)
    .filter((block) => block.y === blocks[id].y && block.x >= blocks[id].x)
    .sort((a, b) => a.x - b.x)
    .map((block) => block.values.data);
}

// The pointers a frame's variables hold, with their paths ("list.head").
function pointersOf(locals) {
  const found = [];
  const walk = (value, path) => {
    if (value === null || typeof value !== 'object') return;
    if (value.ref || value.dangling || typeof value.frame === 'number') {
      found.push([path, value]);
      return;
    }
    for (const [key, inner] of Object.entries(value)) walk(inner, path + '.' + key);
  };
  for (const [name, value] of Object.entries(locals)) walk(value, name);
  return found;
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
  // main on top, each call under its caller, in one column.
  assert.deepEqual(shown.frames.map((f) => f.fn), step.frames.map((f) => f.function), where);
  assert.deepEqual(shown.frames.map((f) => f.at), step.frames.map((f) => 'line ' + f.line), where);
  for (let i = 1; i < shown.frames.length; i++) {
    assert.equal(shown.frames[i].box.x, shown.frames[0].box.x, where);
    assert.ok(shown.frames[i].box.y >= shown.frames[i - 1].box.y + shown.frames[i - 1].box.h, where);
  }

  const expectedBlocks = {};
  for (const [id, block] of Object.entries(step.heap)) {
    expectedBlocks[id] = Object.fromEntries(Object.entries(block.fields || {}).map(([k, v]) => [k, cellText(v)]));
  }
  const drawnBlocks = Object.fromEntries(Object.entries(shown.blocks).map(([id, b]) => [id, b.values]));
  assert.deepEqual(drawnBlocks, expectedBlocks, where);
  assert.deepEqual(Object.keys(shown.blocks).filter((id) => shown.blocks[id].lost), [], where + ': nothing is lost');
  assert.deepEqual(shown.crossed, [], where + ': what an arrow runs through');

  // Every pointer a frame holds is an arrow from its frame to its block, and
  // the chain from main's head or top runs left to right in one row.
  step.frames.forEach((frame, depth) => {
    for (const [path, pointer] of pointersOf(frame.locals)) {
      // `this` of a member function called on main's list: an arrow to that local's row.
      if (typeof pointer.frame === 'number') {
        const [toFrame] = shown.arrows.filter((a) => a.from === 'frame:' + depth && a.to === 'frame:' + pointer.frame);
        const box = shown.frames[pointer.frame].box;
        assert.ok(toFrame && toFrame.end[0] === box.x + box.w && toFrame.end[1] > box.y && toFrame.end[1] < box.y + box.h,
          where + ': ' + path + ' points at a local of ' + step.frames[pointer.frame].function);
        continue;
      }
      if (!pointer.ref) continue;
      const drawn = shown.arrows.filter((a) => a.from === 'frame:' + depth && a.to === pointer.ref);
      assert.ok(drawn.length >= 1, where + ': an arrow from ' + path + ' in ' + frame.function);
      const block = shown.blocks[pointer.ref];
      const [ex, ey] = drawn[0].end;
      assert.ok(ex >= block.x - 1 && ex <= block.right + 1 && ey >= block.y - 16 && ey <= block.bottom + 1,
        where + ': ' + path + ' ends at its block');
      if (depth === 0 && /\.(head|top)$/.test(path)) {
        assert.deepEqual(drawnRow(shown.blocks, pointer.ref), chainValues(step.heap, pointer), where + ': ' + path);
      }
    }
  });

  const isLast = index === trace.steps.length - 1;
  assert.equal(shown.end, isLast ? 'After this step the program ends, with exit status 0.' : null, where);
  assert.deepEqual(shown.endRest, isLast ? [] : null, where);
  const returned = step.returned ? step.returned.function + ' returned ' + step.returned.value : null;
  assert.equal(shown.returned, returned, where);
}

function depth(name, index) {
  return traces[name].steps[index].frames.length;
}

// The step that "step over" (limit = depth) or "step out" (depth - 1) should
// reach: the next one at most that deep, or the last step when there is none.
function nextWithin(name, index, limit) {
  const steps = traces[name].steps;
  for (let i = index + 1; i < steps.length; i++) if (steps[i].frames.length <= limit) return i;
  return steps.length - 1;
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
  // student.json is of format 2; swaps.json has locals, globals and blocks given as their cells.
  const fixtures = ['student.json', 'swaps.json'].map((name) => path.join(__dirname, 'fixtures', name));
  const files = PROGRAMS.map((name) => path.join(ROOT, 'docs', 'trace', name + '.json')).concat(fixtures);
  for (const file of files) {
    const whole = JSON.parse(execFileSync('python3', [path.join(ROOT, 'tracer', 'trace.py'), '--expand', file]));
    const trace = reader.open(JSON.parse(fs.readFileSync(file, 'utf8')));
    const wanted = whole.steps.map((step) => JSON.stringify(step));
    const order = [...wanted.keys()].reverse().concat([...wanted.keys()].filter((i) => i % 3 === 0));
    for (const i of order) assert.equal(JSON.stringify(trace.step(i)), wanted[i], file + ' step ' + (i + 1));
    assert.deepEqual([...wanted.keys()].map((i) => trace.depth(i)), whole.steps.map((step) => step.frames.length));
  }
});

// Every trace the tests hold: the demos' (format 5) and the fixtures' (formats 2 to 5, but
// for shapes.json, of format 1).
function allTraces() {
  const dir = path.join(__dirname, 'fixtures');
  const files = PROGRAMS.map((name) => path.join(ROOT, 'docs', 'trace', name + '.json'))
    .concat(fs.readdirSync(dir).filter((name) => name.endsWith('.json')).map((name) => path.join(dir, name)));
  return files.map((file) => [path.basename(file), JSON.parse(fs.readFileSync(file, 'utf8'))]);
}

test('the reader walks a run in order through the states its steps have', () => {
  for (const [name, raw] of allTraces()) {
    const trace = reader.open(raw);
    const walked = [];
    trace.walk((state, i) => walked.push([i, JSON.stringify([state.frames, state.globals, state.heap])]));
    // Walked after the steps were read in another order, to show it keeps no state of theirs.
    const wanted = Array.from({ length: trace.length }, (_, i) => trace.length - 1 - i).map((i) => {
      const step = trace.step(i);
      return [i, JSON.stringify([step.frames, step.globals, step.heap])];
    }).reverse();
    assert.deepEqual(walked, wanted, name);
  }
});

test('the frames\' width the page reads at open is the width the layout gives the frames\' column', () => {
  const Layout = require(path.join(ROOT, 'viewer', 'layout.js'));
  const steps = allTraces().flatMap(([name, raw]) => {
    const trace = reader.open(raw);
    return Array.from({ length: trace.length }, (_, i) => [name + ' step ' + (i + 1), trace.step(i)]);
  });
  const frame = (locals) => ({ function: 'main', line: 7, locals });
  // Plain values, measured without rows, beside values of rows of their own.
  steps.push(
    ['no frames', { frames: [] }],
    ['plain values', { frames: [frame({ n: -12345678901, yes: true, none: null, s: 'x'.repeat(40), e: '', q: '"\n' })] }],
    ['a long name', { frames: [frame({ a_rather_long_variable_name: 1 })] }],
    ['pointers and compound values', { frames: [frame({ p: { ref: 'b1' }, t: { text: 'hi' }, s: { a: 1, b: { c: 'long '.repeat(9) } },
      v: [1, 2, 3], m: { container: 'map', entries: [['k', 1]] }, f: { function: 'g' } }), frame({ q: { frame: 0, local: 'p' } })],
    heap: {} }],
    ['globals, wider than the frames', { globals: { a_global_of_a_long_name: 'and a long value, too long to show' }, frames: [frame({})] }],
    ['empty globals', { globals: {}, frames: [frame({ i: 0 })] }],
  );
  for (const [name, step] of steps) {
    const column = Layout.layoutStep(Object.assign({ heap: {} }, step), null, {}).framesWidth;
    assert.equal(Layout.framesWidth(step), column, name);
  }
});

test('what the page measures over a run in one pass is what each step rebuilt whole gives', () => {
  const Layout = require(path.join(ROOT, 'viewer', 'layout.js'));
  // Arrays of more than the cells shown, changed by their cells: shown and
  // not, to wider text, to a pointer, to a "more" mark, two at once, and
  // inside a grid; blocks made, changed and deleted by their cells too.
  const wide = 'a rather long text';
  const widest = 'w'.repeat(28);
  const numbers = Array.from({ length: 20 }, (_, i) => i);
  const made = { type: 'Node', made: 'new', fields: { value: 1, next: null } };
  const records = { container: 'vector', items: Array.from({ length: 12 }, (_, id) => ({ id, score: 1.5 })) };
  const cells = {
    format: 5, program: 'cells', source: 'cells.cpp', code: '', end: { kind: 'exit', status: 0 }, steps: [
      { line: 1, frames: [{ function: 'main', line: 1, locals: { a: numbers, g: [[1, 2], [3, 4]], n: 0, v: records } }], heap: {} },
      { line: 2, changed: [{ frame: 0, line: 2, cells: { a: [[[17], wide]] } }] },
      { line: 3, changed: [{ frame: 0, line: 3, cells: { a: [[[17], 5]] } }] },
      { line: 4, changed: [{ frame: 0, line: 4, cells: { a: [[[3], wide]] } }] },
      { line: 5, changed: [{ frame: 0, line: 5, cells: { a: [[[3], 3], [[18], wide]] } }] },
      { line: 6, changed: [{ frame: 0, line: 6, cells: { a: [[[19], null], [[2], 'x'.repeat(24)]] } }] },
      { line: 7, changed: [{ frame: 0, line: 7, cells: { a: [[[19], { ref: 'b1' }]] } }], blocks: { b1: made } },
      { line: 8, changed: [{ frame: 0, line: 8, cells: { a: [[[19], { more: 80 }]], g: [[[1, 0], wide]] } }] },
      { line: 9, changed: [{ frame: 0, line: 9, locals: { n: 1 } }], block_cells: { b1: [[['fields', 'value'], 2]] },
        blocks: { b2: Object.assign({}, made, { fields: { value: 3, next: { ref: 'b1' } } }) } },
      { line: 10, changed: [{ frame: 0, line: 10, cells: { a: [[[16], wide]] } }], deleted: ['b1'] },
      // A vector drawn as a table: rows past those shown, then shown, then no longer a table.
      { line: 11, changed: [{ frame: 0, line: 11, cells: { v: [[['items', 10, 'score'], wide], [['items', 11, 'id'], 3]] } }] },
      { line: 12, changed: [{ frame: 0, line: 12, cells: { v: [[['items', 2, 'score'], widest], [['items', 2, 'id'], widest]] } }] },
      { line: 13, changed: [{ frame: 0, line: 13, cells: { v: [[['items', 11], { ref: 'b2' }]] } }] },
      { line: 14, changed: [{ frame: 0, line: 14, cells: { v: [[['items', 11], { id: 1, score: 2 }]] } }] },
      { line: 15, frames: [{ function: 'main', line: 15, locals: { a: numbers, g: [[1, 2]], n: 2, v: records } }], heap: {} },
    ],
  };
  // An array of NULLs but one, past the cells shown, which a step makes NULL too: a column of slots now.
  const nulls = Array.from({ length: 20 }, (_, i) => (i === 17 ? 7 : null));
  const slots = Object.assign({}, cells, { steps: [
    { line: 1, frames: [{ function: 'main', line: 1, locals: { p: nulls } }], heap: {} },
    { line: 2, changed: [{ frame: 0, cells: { p: [[[17], null]] } }] },
  ] });
  // Short numbers ahead of a rest the trace does not hold, whose words are wider than the cells: shown cells
  // widened and narrowed again, alone and by the second of two cells a step sets.
  const rest = Array.from({ length: 20 }, (_, i) => i % 10).concat([{ more: 100000 }]);
  const narrow = Object.assign({}, cells, { steps: [
    { line: 1, frames: [{ function: 'main', line: 1, locals: { r: rest } }], heap: {} },
    { line: 2, changed: [{ frame: 0, cells: { r: [[[1], 123456789]] } }] },
    { line: 3, changed: [{ frame: 0, cells: { r: [[[1], 1]] } }] },
    { line: 4, changed: [{ frame: 0, cells: { r: [[[5], 6], [[6], 'x'.repeat(30)]] } }] },
    { line: 5, changed: [{ frame: 0, cells: { r: [[[5], 4], [[6], 3]] } }] },
  ] });
  for (const [name, raw] of allTraces().concat([['array cells', cells], ['array of NULLs', slots], ['untraced rest', narrow]])) {
    const trace = reader.open(raw);
    const steps = Array.from({ length: trace.length }, (_, i) => structuredClone(trace.step(i)));
    const scanned = [];
    trace.scan((state, i, changes, size, cellOf) => scanned.push([Layout.framesWidth(state, cellOf), size]));
    assert.deepEqual(scanned, steps.map((step) => [Layout.framesWidth(step), Object.keys(step.heap || {}).length]), name);
    const run = Layout.measureRun(trace);
    // frontGrowth told the steps the reader rebuilds, which share the blocks a step did not change.
    assert.deepEqual({ framesWidth: run.framesWidth, heapMost: run.heapMost, frontRoom: [...run.frontRoom] }, {
      framesWidth: Math.max(...scanned.map(([width]) => width)),
      heapMost: Math.max(...scanned.map(([, size]) => size)),
      frontRoom: [...Layout.frontGrowth(steps.length, (i) => trace.step(i))],
    }, name);
  }
});

test('a value never given one is ? titled so, in a local, a field, an element and a block, never a struct', () => {
  const Layout = require(path.join(ROOT, 'viewer', 'layout.js'));
  const unset = { unset: true };
  const drawn = Layout.layoutStep({
    frames: [{ function: 'main', line: 3, locals: { sum: unset, pt: { x: 3, y: unset }, a: [1, unset] } }],
    heap: { b1: { type: 'Cell', fields: { row: 4, col: unset } } },
  }, null, {});
  const rows = drawn.frames[0].rows;
  const texts = rows.filter((row) => row.kind === 'text').map((row) => [row.name, row.text, row.full]);
  assert.deepEqual(texts, [['sum', '?', '? never given a value'], ['x', '3', '3'], ['y', '?', '? never given a value']]);
  const cells = rows.find((row) => row.name === 'a').cells.map((cell) => [cell.text, cell.full]);
  assert.deepEqual(cells, [['1', '1'], ['?', '? never given a value']]);
  const fields = drawn.blocks[0].cells.map((cell) => [cell.name, cell.text, cell.full]);
  assert.deepEqual(fields, [['row', '4', '4'], ['col', '?', '? never given a value']]);
});

test('an iterator an erase or insert left invalid is a dangling arrow to where it points, said no longer valid', () => {
  const Layout = require(path.join(ROOT, 'viewer', 'layout.js'));
  const at = (where, stale) => Object.assign({ frame: 0, local: 'marks', path: where }, stale ? { stale: true } : {});
  const drawn = Layout.layoutStep({
    frames: [{ function: 'main', line: 9, locals: { marks: { container: 'vector', items: [72, 90] }, first: at('[0]'), best: at('[1]', true) } }],
    heap: {},
  }, null, {});
  assert.deepEqual(Object.fromEntries(drawn.arrows.map((arrow) => [arrow.toRow, arrow.kind])), { '[0]': 'call', '[1]': 'dangling' });
  assert.equal(Layout.valueText(at('[1]', true), [{ function: 'main' }]), '\u2192 marks[1] in main (no longer valid)');
});

test('nodechain, stepped through with the arrow keys, shows every step as the trace has it', async (t) => {
  const page = await openPage(t, PAGE + '#nodechain/1');
  const steps = traces.nodechain.steps;
  const times = [];
  let before = await readPage(page);
  checkStep(before, 'nodechain', 0);
  let unchanged = 0;
  for (let i = 1; i < steps.length; i++) {
    await page.keyboard.press('ArrowRight');
    const shown = await readPage(page);
    checkStep(shown, 'nodechain', i);
    times.push(await page.evaluate(() => window.stepperPage.lastRenderMs));
    // While the heap stays as it was (calls come and go, locals change), no block moves.
    if (JSON.stringify(steps[i].heap) === JSON.stringify(steps[i - 1].heap)) {
      unchanged++;
      for (const [id, block] of Object.entries(shown.blocks)) {
        const drift = Math.max(Math.abs(block.x - before.blocks[id].x), Math.abs(block.y - before.blocks[id].y));
        assert.ok(drift <= 4, 'step ' + (i + 1) + ': ' + id + ' moved ' + drift + ' pixels');
      }
    }
    before = shown;
  }
  assert.ok(unchanged > 100, 'most steps leave the heap as it was');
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

// Rewriting the address costs the browser milliseconds a time, and a
// Chromium that guards against floods ignores rewrites past 200 in ten
// seconds: a run of steps writes it once, when the steps stop, and at once
// wherever it may be read or kept.
test('the address names the step shown once stepping stops, written once for a run of steps and at once when it may be read', async (t) => {
  const page = await context.newPage();
  t.after(() => page.close());
  await page.addInitScript(() => {
    window.addressWrites = 0;
    const replace = history.replaceState.bind(history);
    history.replaceState = (...args) => {
      window.addressWrites++;
      return replace(...args);
    };
  });
  await page.goto(PAGE + '#nodechain/1');
  await page.waitForFunction(() => document.getElementById('position').textContent.startsWith('Step 1 '));
  // 60 steps in one go, as a held arrow key gives them.
  const during = await page.evaluate(() => {
    for (let i = 0; i < 60; i++) document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    return [window.addressWrites, location.hash];
  });
  assert.deepEqual(during, [0, '#nodechain/1']);
  await page.waitForFunction(() => location.hash === '#nodechain/61');
  assert.equal(await page.evaluate(() => window.addressWrites), 1);

  // Each moment the address may be read or kept next: it is right at once.
  const moments = ['the page hidden or left', 'the tab hidden', 'the focus gone to the address bar', 'the pointer gone off the page',
    'a key for the browser (Ctrl+L)', 'a key that is not a step key (F5)', 'a link followed'];
  for (const [i, moment] of moments.entries()) {
    const step = 63 + 2 * i;
    const seen = await page.evaluate(([n, which]) => {
      const triggers = {
        'the page hidden or left': () => window.dispatchEvent(new PageTransitionEvent('pagehide')),
        'the tab hidden': () => document.dispatchEvent(new Event('visibilitychange')),
        'the focus gone to the address bar': () => window.dispatchEvent(new FocusEvent('blur')),
        'the pointer gone off the page': () => document.body.dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: null })),
        'a key for the browser (Ctrl+L)': () => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'l', ctrlKey: true, bubbles: true })),
        'a key that is not a step key (F5)': () => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'F5', bubbles: true })),
        'a link followed': () => {
          const link = document.createElement('a');
          link.href = '#nodechain/3';
          link.addEventListener('click', (event) => event.preventDefault());
          document.body.append(link);
          link.click();
          link.remove();
        },
      };
      window.stepperPage.show('nodechain', n);
      const before = location.hash;
      triggers[which]();
      return [before, location.hash];
    }, [step, moment]);
    assert.deepEqual(seen, ['#nodechain/' + (step - 2), '#nodechain/' + step], moment);
  }
  // The steps before a link followed are where Back goes.
  await page.evaluate(() => window.stepperPage.show('nodechain', 90));
  await page.evaluate(() => window.dispatchEvent(new FocusEvent('blur')));
  await page.evaluate(() => {
    location.hash = '#factorials/3';
  });
  await page.waitForFunction(() => document.getElementById('position').textContent.startsWith('Step 3 '));
  await page.goBack();
  await page.waitForFunction(() => document.getElementById('position').textContent.startsWith('Step 90 '));
  assert.equal(await page.evaluate(() => location.hash), '#nodechain/90');
});

test('step over and step out in factorials land where the call stack says', async (t) => {
  const steps = traces.factorials.steps;
  const deepest = steps.findIndex((s) => s.frames.length === 8);
  const page = await openPage(t, PAGE + '#factorials/' + (deepest + 1));
  let shown = await readPage(page);
  checkStep(shown, 'factorials', deepest);
  assert.deepEqual(shown.frames.map((f) => f.fn), ['main', 'fact', 'fact', 'fact', 'fact', 'fact', 'fact', 'fact']);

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
});

// main's closing brace: the destructors of its locals run as further
// steps, and main has no caller to return to. Step over and step out, by
// button or key, finish them and stop at the last step.
test('at main\'s closing brace, step over and step out go to the last step', async (t) => {
  const steps = traces.lifodemo.steps;
  const brace = steps.findIndex((s, i) => s.frames.length === 1 && i + 1 < steps.length && steps[i + 1].frames.length > 1 &&
    traces.lifodemo.code.split('\n')[s.line - 1].trim() === '}');
  assert.ok(brace > 0 && steps.length - 1 - brace >= 10, 'destructor steps follow the brace');
  const drain = steps.findIndex((s, i) => i > brace && s.frames.length === 3);
  const last = steps.length - 1;
  const page = await openPage(t, PAGE + '#lifodemo/' + (brace + 1));
  for (const how of ['#over', '#out', 'o', 'u']) {
    await page.evaluate((n) => window.stepperPage.show('lifodemo', n), brace + 1);
    if (how.startsWith('#')) await page.click(how);
    else await page.keyboard.press(how);
    checkStep(await readPage(page), 'lifodemo', last);
  }
  // From a pop inside a destructor: out of pop into ~Stack, then out of
  // ~Stack, whose caller main has nothing left to run: the last step.
  await page.evaluate((n) => window.stepperPage.show('lifodemo', n), drain + 1);
  await page.keyboard.press('u');
  const intoDestructor = nextWithin('lifodemo', drain, 2);
  assert.ok(intoDestructor < last);
  checkStep(await readPage(page), 'lifodemo', intoDestructor);
  await page.keyboard.press('u');
  checkStep(await readPage(page), 'lifodemo', nextWithin('lifodemo', intoDestructor, 1));
  assert.deepEqual((await readPage(page)).disabled, { first: false, back: false, forward: true, last: true, over: true, out: true });
});

test('the page\'s policy runs its own files from file:// and refuses a script slipped into it', async (t) => {
  // Every test here opens the page with its policy and fails on a console
  // error, as a script of its own refused would print; this one adds what
  // an escaping slip would put in.
  const page = await context.newPage();
  t.after(() => page.close());
  const refused = [];
  page.on('console', (message) => refused.push(message.text()));
  await page.goto(PAGE + '#nodechain/5');
  checkStep(await readPage(page), 'nodechain', 4);
  const policy = await page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute('content');
  assert.match(policy, /(^|; )default-src 'none'(;|$)/);
  assert.doesNotMatch(policy.split('; ').find((directive) => directive.startsWith('script-src ')), /unsafe/);
  const ran = await page.evaluate(() => {
    const inline = document.createElement('script');
    inline.textContent = 'window.slipped = true;';
    document.body.append(inline);
    const handler = document.createElement('img');
    handler.setAttribute('onerror', 'window.slipped = true;');
    handler.src = 'data:,x';
    document.body.append(handler);
    return new Promise((resolve) => setTimeout(() => resolve(window.slipped === true), 500));
  });
  assert.equal(ran, false);
  assert.ok(refused.some((text) => text.includes('Content Security Policy')), refused.join('\n'));
  await page.keyboard.press('ArrowRight');
  checkStep(await readPage(page), 'nodechain', 5);
});

test('a bad address opens the first step of the first program', async (t) => {
  const page = await openPage(t, 'about:blank');
  for (const hash of ['', '#', '#nope/3', '#nodechain/0', '#nodechain/99999', '#nodechain/x', '#lifodemo', '#%E0%A4%A/2']) {
    await page.goto(PAGE + hash);
    checkStep(await readPage(page), 'nodechain', 0);
    await page.goto('about:blank');
  }
});

test('the page is usable on a phone: no sideways scroll, controls of 44 pixels, the drawing pans itself', async (t) => {
  const page = await openPage(t, PAGE + '#nodechain/62', { width: 390, height: 900 });
  checkStep(await readPage(page), 'nodechain', 61);
  const sizes = await page.evaluate(() => {
    const drawing = document.getElementById('drawing');
    const small = [...document.querySelectorAll('button, input, summary')]
      .map((e) => [e.id || e.textContent.trim(), e.getBoundingClientRect()])
      .filter(([, r]) => r.width > 0 && (r.width < 44 || r.height < 44)).map(([name]) => name);
    return { page: document.documentElement.scrollWidth - window.innerWidth, drawing: drawing.scrollWidth - drawing.clientWidth,
      small };
  });
  assert.equal(sizes.page, 0, 'no sideways scrolling of the page');
  assert.ok(sizes.drawing > 0, 'the drawing scrolls instead');
  assert.deepEqual(sizes.small, [], 'every control is at least 44 pixels each way');
  // In reading order: the line about to run, the drawing, the output.
  const order = await page.evaluate(() => ['#source .line.current', '#drawing', '#output']
    .map((q) => document.querySelector(q).getBoundingClientRect().top + window.scrollY));
  assert.ok(order[0] < order[1] && order[1] < order[2], JSON.stringify(order));
  const before = await page.evaluate(() => document.querySelector('#drawing svg').getBoundingClientRect().width);
  await page.click('#zoom-out');
  const after = await page.evaluate(() => document.querySelector('#drawing svg').getBoundingClientRect().width);
  assert.ok(Math.abs(after - before / 1.25) < 2, 'zoom out shrinks the drawing');
  await page.click('#forward');
  checkStep(await readPage(page), 'nodechain', 62);
});

// At 1280 pixels the drawing gets the most room, and no frame's rows wrap.
test('at 1280 pixels the drawing gets most of the width', async (t) => {
  const page = await openPage(t, PAGE + '#nodechain/62');
  const widths = await page.evaluate(() => ['.source-pane', '.drawing-pane', '.output-pane']
    .map((q) => document.querySelector(q).getBoundingClientRect().width));
  assert.ok(widths[1] > 1280 / 2 && widths[1] > widths[0] * 1.5, JSON.stringify(widths));
});

test('the page passes axe-core in the light and the dark theme', async (t) => {
  const axe = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  // And a page of containers, with arrows into their elements.
  const cells = pathToFileURL(writeStandalone(t, fixture('cells.json'))).href + '#cells/19';
  for (const scheme of ['light', 'dark']) {
    await context.clearCookies();
    const page = await openPage(t, 'about:blank');
    await page.emulateMedia({ colorScheme: scheme });
    for (const at of [PAGE + '#nodechain/62', PAGE + '#lifodemo/105', cells]) {
      await page.goto(at);
      // Evaluated: a standalone page's policy refuses an added script.
      await page.evaluate(axe);
      const found = await page.evaluate(async () => {
        const result = await window.axe.run(document, { resultTypes: ['violations'], preload: false });
        return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
          .map((v) => v.id + ': ' + v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', '));
      });
      assert.deepEqual(found, [], scheme + ' ' + at);
    }
    const dark = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(dark, scheme === 'dark' ? 'rgb(15, 23, 42)' : 'rgb(255, 255, 255)');
  }
});

test('the theme switch and the folded help are remembered', async (t) => {
  const page = await openPage(t, PAGE + '#nodechain/1');
  await page.emulateMedia({ colorScheme: 'light' });
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  assert.equal(await page.locator('#howto').evaluate((d) => d.open), true, 'open on the first visit');
  await page.click('#howto summary');
  await page.click('#theme');
  await page.reload();
  assert.equal(await page.locator('#howto').evaluate((d) => d.open), false, 'folded once read');
  assert.equal(await page.locator('#theme').getAttribute('aria-pressed'), 'true');
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(15, 23, 42)');
  await page.click('#theme');
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(255, 255, 255)');
  await page.evaluate(() => localStorage.clear());
});

test('keys alone step, and the live region says what each step changed', async (t) => {
  const steps = traces.nodechain.steps;
  // The step after `tail = newNode;` in insertAtEnd: tail moves to the new node.
  const moved = steps.findIndex((s, i) => i > 0 && s.frames.length === 2 &&
    JSON.stringify(s.frames[0].locals.list.tail) !== JSON.stringify(steps[i - 1].frames[0].locals.list.tail) &&
    s.frames[0].locals.list.tail && s.frames[0].locals.list.tail.ref);
  const page = await openPage(t, PAGE + '#nodechain/' + moved);
  // Tab to the first control; then every move is a key.
  await page.keyboard.press('Tab');
  await page.keyboard.press('ArrowRight');
  let shown = await readPage(page);
  checkStep(shown, 'nodechain', moved);
  const tail = steps[moved].frames[0].locals.list.tail.ref;
  assert.equal(shown.said, 'Line ' + steps[moved - 1].line + ' runs. `list.tail` now points at block #' + tail.slice(1) +
    '. Line ' + steps[moved].line + ' is next.');
  assert.equal(await page.locator('#said').getAttribute('aria-live'), 'polite');
  // A call, a return, a new block and a deleted one, in words.
  const call = steps.findIndex((s, i) => i > 0 && s.frames.length > steps[i - 1].frames.length);
  await page.keyboard.press('Home');
  for (let i = 0; i < call; i++) await page.keyboard.press('ArrowRight');
  shown = await readPage(page);
  assert.match(shown.said, new RegExp('^Line ' + steps[call - 1].line + ' runs\\. It calls ' + steps[call].frames[1].function.replace(/[()]/g, '.')));
  const deleted = steps.findIndex((s, i) => i > 0 && Object.keys(steps[i - 1].heap).length > Object.keys(s.heap).length);
  await page.evaluate((n) => window.stepperPage.show('nodechain', n), deleted);
  await page.keyboard.press('ArrowRight');
  const gone = Object.keys(steps[deleted - 1].heap).find((id) => !(id in steps[deleted].heap));
  assert.match((await readPage(page)).said, new RegExp('Block #' + gone.slice(1) + ' is deleted\\.'));
  // Every control has a name.
  const unnamed = await page.evaluate(() => [...document.querySelectorAll('button, input, [role=button]')]
    .filter((e) => !(e.getAttribute('aria-label') || e.textContent.trim())).map((e) => e.outerHTML));
  assert.deepEqual(unnamed, []);
});

// A student's program: a leak, a dangling pointer, a crash, and a source and
// output that try to inject markup into the page.
test('a standalone page shows a hostile program as text, with its lost and deleted blocks', async (t) => {
  const raw = fixture('student.json');
  const trace = expanded(raw);
  const out = writeStandalone(t, raw);
  const html = fs.readFileSync(out, 'utf8');
  assert.ok(!html.includes('<img'), 'no markup from the program in the page file');

  const page = await openPage(t, pathToFileURL(out).href + '#student/10');
  assert.deepEqual(await page.evaluate(() => stepperTraces), [raw], 'the data reads back unchanged');
  assert.equal(await page.locator('img, #drawing foreignObject').count(), 0);
  // The page's own scripts, and the trace's data and the line that reads it: none from the program.
  const ownScripts = fs.readFileSync(path.join(ROOT, 'viewer', 'stepper.html'), 'utf8').match(/^<script src="/gm).length;
  assert.equal(await page.evaluate(() => document.querySelectorAll('script').length), ownScripts + 2);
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
  // Both head->next and p point at the deleted block, by dashed arrows that
  // cross no text nor box; the lost block is under its heading.
  const dangling = shown.arrows.filter((a) => a.kind === 'dangling').map((a) => a.from + '->' + a.to).sort();
  assert.deepEqual(dangling, ['b1->ghost:b2', 'frame:0->ghost:b2']);
  assert.equal(await page.locator('#drawing g.freed text.freed-text').textContent(), 'deleted');
  assert.deepEqual(await page.locator('#drawing .row-heading').allTextContents(), [
    'Deleted blocks that pointers still point at (dangling pointers):',
    'Lost blocks: nothing points to them any more, so they can never be deleted (a leak):']);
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
  assert.deepEqual(shown.frames.map((f) => f.fn), ['main', 'twice']);
  assert.deepEqual(shown.blocks.b2.values, { 'new block': 'not filled in yet (16 bytes)' });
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
  heap.b46 = { type: null, size: 24, lost: true };
  heap.b47 = { type: 'int[]', items: [7, { ref: 'b48' }, null] };
  heap.b48 = { type: 'int', value: 5 };
  // The characters of a long std::string, held by a local, and of one no longer held.
  const name = 'a name of more than fifteen characters';
  heap.b49 = { type: 'char[]', text: name, string: true };
  heap.b50 = { type: 'char[]', text: 'another name, long gone by now', lost: true };
  // A lost block that still points into the list: its arrow goes up past the captions.
  heap.b51 = { type: 'Node', fields: { data: 510, next: { ref: 'b2' } }, lost: true };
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
  assert.deepEqual(shown.blocks.b46.values, { 'new block': 'not filled in yet (24 bytes)' });
  assert.deepEqual(shown.blocks.b47.values, { '[0]': '7', '[1]': '(pointer)', '[2]': 'NULL' });
  assert.deepEqual(shown.blocks.b48.values, { int: '5' });
  assert.deepEqual(Object.keys(shown.blocks).filter((id) => shown.blocks[id].lost), ['b46', 'b50', 'b51'],
    'a global keeps its blocks, and a string its characters');
  assert.equal(shown.end, 'The tracer stopped after 1 step: the program may never end.');
  assert.deepEqual(shown.arrows.filter((a) => a.from.startsWith('frame:') || a.from === 'global')
    .map((a) => a.from + '->' + a.to).sort(), ['frame:0->b1', 'frame:0->b20', 'frame:0->b41', 'frame:0->b45', 'global->b47']);
  assert.deepEqual(shown.crossed, []);
  assert.deepEqual(shown.frames.map((f) => [f.fn, f.at]), [['global variables', ''], ['main', 'line 2']]);
  const sizes = await page.evaluate(() => {
    const heapBox = document.getElementById('drawing');
    return { page: document.documentElement.scrollWidth - window.innerWidth, heap: heapBox.scrollWidth - heapBox.clientWidth };
  });
  assert.equal(sizes.page, 0, 'the page itself does not scroll sideways');
  assert.ok(sizes.heap > 0, 'the heap scrolls instead');
});

// Boxes that overlap, by their rectangles.
function overlaps(blocks) {
  const list = Object.entries(blocks);
  const found = [];
  for (let i = 0; i < list.length; i++) {
    for (let j = i + 1; j < list.length; j++) {
      const [a, p] = list[i];
      const [b, q] = list[j];
      if (p.x < q.right && q.x < p.right && p.y < q.bottom && q.y < p.bottom) found.push(a + '/' + b);
    }
  }
  return found;
}

function arrowsBetween(shown, from, to) {
  return shown.arrows.filter((a) => a.from === from && a.to === to);
}

// tests/viewer/fixtures/shapes.json: one step per shape, made by hand.
test('each shape is drawn by its pointers: trees, lists, tables, grids and graphs', async (t) => {
  const trace = fixture('shapes.json');
  const page = await openPage(t, pathToFileURL(writeStandalone(t, trace)).href + '#shapes/1');
  const shownAt = [];
  for (let i = 0; i < trace.steps.length; i++) {
    await page.evaluate((n) => window.stepperPage.show('shapes', n), i + 1);
    const shown = await readPage(page);
    assert.deepEqual(shown.crossed, [], 'step ' + (i + 1));
    assert.deepEqual(overlaps(shown.blocks), [], 'step ' + (i + 1));
    // Every pointer into the heap has its arrow.
    for (const [id, block] of Object.entries(trace.steps[i].heap)) {
      Object.entries(block.fields || {}).forEach(([, value]) => {
        if (value && value.ref) assert.equal(arrowsBetween(shown, id, value.ref).length >= 1, true, id + '->' + value.ref);
      });
    }
    shownAt.push(shown);
  }

  // A binary search tree with parent pointers: a level per depth, keys in
  // order from left to right, each parent pointer drawn up to its parent.
  const tree = shownAt[0].blocks;
  const y = (id) => tree[id].y;
  assert.ok(y('b1') < y('b2') && y('b2') === y('b5') && y('b2') < y('b3'));
  assert.deepEqual(['b3', 'b4', 'b6', 'b7'].map(y), Array(4).fill(y('b3')));
  assert.ok(y('b3') < y('b8'));
  assert.deepEqual(Object.values(tree).sort((a, b) => a.x - b.x).map((b) => b.values.key),
    ['10', '15', '20', '30', '40', '50', '60', '70']);
  const columns = Object.values(tree).map((b) => b.x);
  assert.equal(new Set(columns).size, columns.length, 'each key a column of its own');
  for (const [child, parent] of [['b2', 'b1'], ['b4', 'b2'], ['b7', 'b5']]) {
    const [up] = arrowsBetween(shownAt[0], child, parent);
    assert.ok(up.end[1] === tree[parent].bottom && up.start[1] > up.end[1], child + ' up to ' + parent);
  }
  // A call's local pointing into the middle of the tree: an arrow from its slot in the call's frame.
  const [cur] = arrowsBetween(shownAt[1], 'frame:1', 'b4');
  const b4 = shownAt[1].blocks.b4;
  assert.ok(cur.end[0] > b4.x && cur.end[0] < b4.right && cur.end[1] < b4.y && cur.end[1] >= b4.y - 16, JSON.stringify(cur));
  const curFrame = shownAt[1].frames[1].box;
  assert.ok(cur.start[0] < curFrame.x + curFrame.w && cur.start[1] > curFrame.y, 'from the slot of cur');

  // A global table of 64 buckets: runs of NULL folded into one slot each,
  // each chain level with its bucket, and a run opens when clicked.
  await page.evaluate(() => window.stepperPage.show('shapes', 3));
  const runs = await page.locator('#drawing g.var.nullrun text.expand').allTextContents();
  assert.deepEqual(runs, ['3 \u00d7 NULL', '36 \u00d7 NULL', '22 \u00d7 NULL']);
  const table = shownAt[2];
  // Each chain is level with its bucket and runs straight right from it.
  for (const [bucket, chain] of [['[3]', ['b1', 'b2']], ['[40]', ['b3']], ['[41]', ['b4', 'b5']]]) {
    const [arrow] = table.arrows.filter((a) => a.from === 'global' && a.to === chain[0]);
    assert.equal(arrow.start[1], arrow.end[1], bucket + ' runs straight right');
    assert.equal(table.blocks[chain[0]].y, table.blocks[chain[chain.length - 1]].y, bucket);
  }
  for (const bucket of ['[3]', '[40]', '[41]']) {
    assert.equal(await page.locator('#drawing g.var[data-var="global/table' + bucket + '"] circle.dot').count(), 1, bucket);
  }
  await page.locator('#drawing text.expand', { hasText: '36 \u00d7 NULL' }).click();
  assert.equal(await page.locator('#drawing g.frame.globals g.var').count(), 1 + 64 + 1);
  await page.locator('#drawing text.expand', { hasText: 'fold the runs of NULL' }).press('Enter');
  assert.equal(await page.locator('#drawing g.frame.globals g.var').count(), 1 + 3 + 3);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), '3 \u00d7 NULL', 'the focus stays on the table');
  assert.deepEqual((await readPage(page)).crossed, []);

  // A doubly linked list in a row, each next a straight arrow through the
  // gap and each prev back under the row into its block's bottom; a
  // circular list with its way back.
  const lists = shownAt[3];
  assert.ok(lists.blocks.b1.y === lists.blocks.b3.y && lists.blocks.b1.x < lists.blocks.b2.x && lists.blocks.b2.x < lists.blocks.b3.x);
  const [next] = arrowsBetween(lists, 'b1', 'b2');
  const [prev] = arrowsBetween(lists, 'b2', 'b1');
  assert.ok(next.start[1] === next.end[1] && prev.end[1] === lists.blocks.b1.bottom && prev.end[0] > lists.blocks.b1.x &&
    prev.end[0] < lists.blocks.b1.right, JSON.stringify([next, prev, lists.blocks.b1]));
  assert.ok(lists.blocks.b4.y === lists.blocks.b6.y && lists.blocks.b4.x < lists.blocks.b5.x && lists.blocks.b5.x < lists.blocks.b6.x);
  assert.equal(arrowsBetween(lists, 'b6', 'b4')[0].end[1], lists.blocks.b4.bottom, 'the circle closes from below');

  // A 2-D array of 90 x 70 pointers shows 8 x 8 cells; an array of 12
  // structs 8 rows; a heap array of buckets a column of slots.
  await page.evaluate(() => window.stepperPage.show('shapes', 5));
  assert.equal(await page.locator('#drawing g.var.grid rect.cell-box').count(), 64);
  assert.equal(await page.locator('#drawing g.var.grid text.expand').textContent(), '\u2026 90 \u00d7 70, show all');
  assert.equal(await page.locator('#drawing g.var.table rect.cell-box').count(), 16);
  const buckets = shownAt[4].blocks.b2.values;
  assert.deepEqual(buckets, { '[0]': 'NULL', '[1]': 'NULL', '[2]': '(pointer)', '[3..8]': '6 \u00d7 NULL', '[9]': '(pointer)',
    '[10..15]': '6 \u00d7 NULL' });
  assert.ok(shownAt[4].blocks.b4.y === shownAt[4].blocks.b5.y && shownAt[4].blocks.b3.y < shownAt[4].blocks.b4.y);

  // A graph with a shared block and a cycle: in layers from left to right,
  // each block right of the blocks that point at it, but for the one pointer
  // that closes the cycle; the two that share a block one above the other.
  const graph = shownAt[7].blocks;
  assert.ok(graph.b1.right < graph.b2.x && graph.b2.x === graph.b3.x && graph.b3.right < graph.b4.x, JSON.stringify(graph));
  assert.notEqual(graph.b2.y, graph.b3.y);

  // A list grows at its tail while a call runs: the blocks it had stay put.
  for (const id of ['b1', 'b2']) {
    assert.ok(Math.abs(shownAt[5].blocks[id].x - shownAt[6].blocks[id].x) <= 4 &&
      Math.abs(shownAt[5].blocks[id].y - shownAt[6].blocks[id].y) <= 4, id);
  }
});

// A step with 200 blocks (bench/big_heap.js): a search tree of 100 nodes and
// a table of 31 buckets holding 99 nodes. Each step changes one key. The aim
// is 16 ms a step; the figure goes in docs/benchmarks.md, and the test fails
// on no time.
test('a step of 200 blocks: time to lay out and to draw', async (t) => {
  const trace = require(path.join(ROOT, 'bench', 'big_heap.js')).bigHeapTrace();
  const steps = trace.steps;
  assert.equal(Object.keys(steps[0].heap).length, 200);
  const page = await openPage(t, pathToFileURL(writeStandalone(t, trace)).href + '#big/1');
  const shown = await readPage(page);
  assert.equal(Object.keys(shown.blocks).length, 200);
  assert.deepEqual(shown.crossed, []);
  const draw = [];
  for (let i = 1; i < steps.length; i++) {
    await page.keyboard.press('ArrowRight');
    draw.push(await page.evaluate(() => window.stepperPage.lastRenderMs));
  }
  const layout = await page.evaluate(() => {
    const times = [];
    for (let i = 1; i < stepperTraces[0].steps.length; i++) {
      const started = performance.now();
      window.StepperLayout.layoutStep(stepperTraces[0].steps[i], stepperTraces[0].steps[i - 1], {});
      times.push(performance.now() - started);
    }
    return times;
  });
  const at = (times, share) => times.slice().sort((a, b) => a - b)[Math.ceil(times.length * share) - 1].toFixed(1);
  t.diagnostic('200 blocks, ' + draw.length + ' steps: a whole step drawn in ' + at(draw, 0.5) + ' ms (median), ' +
    at(draw, 0.95) + ' ms (95th percentile); its layout alone in ' + at(layout, 0.5) + ' ms, ' + at(layout, 0.95) + ' ms');
});

test('a long list shows its ends and one box for the blocks between, which opens', async (t) => {
  const heap = {};
  for (let i = 1; i <= 120; i++) heap['b' + i] = { type: 'Node', fields: { data: i, next: i < 120 ? { ref: 'b' + (i + 1) } : null } };
  const trace = {
    format: 1, program: 'long', source: 'long.cpp', code: 'int main() {\n    return 0;\n}\n', end: { kind: 'exit', status: 0 },
    steps: [{ line: 2, stdout: '', frames: [{ function: 'main', line: 2,
      locals: { head: { ref: 'b1' }, mid: { ref: 'b60' }, tail: { ref: 'b120' } } }], heap }],
  };
  const page = await openPage(t, pathToFileURL(writeStandalone(t, trace)).href + '#long/1');
  let shown = await readPage(page);
  const ids = Object.keys(shown.blocks).map((id) => Number(id.slice(1))).sort((a, b) => a - b);
  assert.deepEqual(ids, [...Array(20).keys()].map((i) => i + 1).concat([116, 117, 118, 119, 120]));
  assert.deepEqual(shown.arrows.filter((a) => a.from === 'frame:0').map((a) => a.to), ['b1', 'more:b1', 'b120']);
  assert.deepEqual(shown.crossed, []);
  await page.locator('#drawing .more-blocks text.expand').click();
  shown = await readPage(page);
  assert.equal(Object.keys(shown.blocks).length, 120);
  assert.deepEqual(drawnRow(shown.blocks, 'b1'), chainValues(heap, { ref: 'b1' }));
  assert.deepEqual(shown.crossed, []);
});

test('library values, input, a memory error and a program of two files are shown as the trace has them', async (t) => {
  const vector = { container: 'vector', items: [10, 20] };
  const counts = { container: 'map', entries: [['cat', 1], ['the', 3]] };
  const step = (line, file, extra) => Object.assign({
    line, file, stdout: 'Enter: ', input: [[7, '5\n']],
    frames: [{ function: 'main', file: 'main.cpp', line: 3, locals: { v: vector, counts } }],
    heap: {},
  }, extra);
  const trace = {
    format: 1, program: 'two', source: 'main.cpp', code: 'int main() {\n    add();\n    return 0;\n}\n',
    files: [{ name: 'main.cpp', code: 'int main() {\n    add();\n    return 0;\n}\n' }, { name: 'add.cpp', code: 'void add() {\n    x++;\n}\n' }],
    end: { kind: 'memory', line: 2, block: 'b1', message: 'Line 2 reads `value` of block #1, which line 1 deleted.', signal: 'SIGSEGV', stdout: 'Enter: ', input: [[7, '5\n']] },
    steps: [step(2, 'main.cpp', {}), step(2, 'add.cpp', { heap: { b1: { type: 'int', value: 4, uses: 2 } } })],
  };
  const page = await openPage(t, pathToFileURL(writeStandalone(t, trace)).href + '#two/1');
  assert.deepEqual(await drawnValue(page, 'frame:0/v'), { caption: 'vector of 2', indices: ['0', '1'], values: ['10', '20'],
    paths: ['frame:0/v[0]', 'frame:0/v[1]'] });
  assert.deepEqual(await drawnValue(page, 'frame:0/counts'), { caption: 'map of 2', indices: ['key', 'value', '\u2192', '\u2192'],
    values: ['"cat"', '1', '"the"', '3'], paths: ['frame:0/counts["cat"]', 'frame:0/counts["the"]'] });
  assert.equal(await page.locator('#output').textContent(), 'Enter: 5\n');
  assert.deepEqual(await page.locator('#output .input').allTextContents(), ['5\n']);
  assert.equal(await page.locator('.file-chooser').inputValue(), 'main.cpp');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.locator('.file-chooser').inputValue(), 'add.cpp');
  assert.equal(await page.locator('#source .line.current .code').textContent(), '    x++;');
  assert.equal(await page.locator('#drawing [data-block="b1"] .block-name').textContent(), '#1 int (2 shared_ptrs)');
  assert.equal(await writtenText(page, '#end .end-what'), 'Line 2 reads `value` of block #1, which line 1 deleted.');
  // A memory error stops the program as a crash does, and its box says so alike.
  assert.deepEqual(await page.evaluate(() => {
    const crash = document.createElement('div');
    crash.className = 'end signal';
    document.body.append(crash);
    const colours = (element) => [getComputedStyle(element).backgroundColor, getComputedStyle(element).borderLeftColor];
    const both = [colours(crash), colours(document.getElementById('end'))];
    crash.remove();
    return both[0].join() === both[1].join();
  }), true);
});

// A compound value as a frame draws it: its caption, the indices or
// headings over its cells, the texts in them and the paths of its cells.
function drawnValue(page, key) {
  return page.evaluate((k) => {
    const group = document.querySelector('#drawing g.var[data-var="' + CSS.escape(k) + '"]');
    if (!group) return null;
    const texts = (selector) => [...group.querySelectorAll(selector)].map((e) => e.textContent);
    return {
      caption: texts('text.caption:not(.untraced)').join(' / '),
      indices: texts('text.index'),
      values: texts('text.value, text.none'),
      paths: [...group.querySelectorAll('rect[data-path]')].map((r) => r.dataset.path),
    };
  }, key);
}

// Where an arrow should end: the box of a cell, by its data-path, and of a
// frame's row, by its key. {x, y, right, bottom}
function placeOf(page, selector) {
  return page.evaluate((q) => {
    const element = document.querySelector(q);
    if (!element) return null;
    const b = element.getBBox();
    return { x: Math.round(b.x), y: Math.round(b.y), right: Math.round(b.x + b.width), bottom: Math.round(b.y + b.height) };
  }, selector);
}

// tests/viewer/fixtures/cells.cpp, traced: a vector, a map, a vector of
// vectors, an empty vector, a global array, a struct and a heap block with
// an array field, with pointers and a reference into each.
test('containers are drawn as cells, a map as a table, a 2-D vector as a grid, and a pointer ends on its element', async (t) => {
  const raw = fixture('cells.json');
  const trace = expanded(raw);
  // bump(v[0]) is running: every pointer is set.
  const at = trace.steps.findIndex((s) => s.frames.length === 2);
  const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#cells/' + (at + 1));
  const shown = await readPage(page);
  assert.deepEqual(shown.crossed, []);
  const value = (key) => drawnValue(page, key);
  assert.deepEqual(await value('frame:0/v'), { caption: 'vector of 3', indices: ['0', '1', '2'], values: ['10', '20', '30'],
    paths: ['frame:0/v[0]', 'frame:0/v[1]', 'frame:0/v[2]'] });
  assert.deepEqual(await value('frame:0/counts'), { caption: 'map of 2', indices: ['key', 'value', '\u2192', '\u2192'],
    values: ['"cat"', '1', '"the"', '3'], paths: ['frame:0/counts["cat"]', 'frame:0/counts["the"]'] });
  assert.deepEqual(await value('frame:0/grid'), { caption: 'vector of 2', indices: ['0', '1', '2', '[0]', '[1]'],
    values: ['1', '2', '3', '4', '5', '6'],
    paths: ['frame:0/grid[0][0]', 'frame:0/grid[0][1]', 'frame:0/grid[0][2]', 'frame:0/grid[1][0]', 'frame:0/grid[1][1]',
      'frame:0/grid[1][2]'] });
  assert.deepEqual(await value('frame:0/none'), { caption: 'vector, empty', indices: [], values: ['empty'], paths: [] });
  assert.deepEqual(await value('global/table'), { caption: '', indices: ['0', '1', '2', '3', '4'], values: ['1', '2', '3', '4', '5'],
    paths: ['global/table[0]', 'global/table[1]', 'global/table[2]', 'global/table[3]', 'global/table[4]'] });
  assert.deepEqual(shown.blocks.b9.values, { 'items[0]': '7', 'items[1]': '8', 'items[2]': '9', 'items[3]': '0', count: '3' });

  // Each pointer and the reference ends on the cell or the row of what it
  // points at: from above into a frame's cell, from below into a block's.
  const arrow = (from, toPath) => {
    const found = shown.arrows.filter((a) => a.from === from && a.toPath === toPath);
    assert.equal(found.length, 1, from + ' -> ' + toPath + ' in ' + JSON.stringify(shown.arrows));
    return found[0].end;
  };
  const onTop = async (end, selector) => {
    const box = await placeOf(page, selector);
    assert.ok(end[0] > box.x && end[0] < box.right && Math.abs(end[1] - box.y) <= 1, selector + ' ' + JSON.stringify([end, box]));
  };
  await onTop(arrow('frame:0', '[1]'), 'rect[data-path="frame:0/v[1]"]');
  await onTop(arrow('frame:1', '[0]'), 'rect[data-path="frame:0/v[0]"]');
  await onTop(arrow('frame:0', '[2]'), 'rect[data-path="global/table[2]"]');
  const field = await placeOf(page, 'g.var[data-var="frame:0/pr.b"]');
  const [qx, qy] = arrow('frame:0', '.b');
  const main = shown.frames.find((f) => f.key === 'frame:0').box;
  assert.ok(qx === main.x + main.w && qy > field.y && qy < field.bottom, 'q ends level with pr.b');
  const items2 = await placeOf(page, 'g[data-block="b9"] rect[data-path=".items[2]"]');
  const [rx, ry] = arrow('frame:0', '.items[2]');
  assert.ok(rx > items2.x && rx < items2.right && Math.abs(ry - items2.bottom) <= 1, 'r ends under bag->items[2]');
  assert.equal(shown.arrows.filter((a) => a.from === 'frame:0' && a.to === 'b9').length, 2, 'bag and r');

  // *p = 21: the cell of v[1] is marked as changed, and no other.
  const written = trace.steps.findIndex((s) => s.frames[0].locals.v && s.frames[0].locals.v.items[1] === 21);
  await page.evaluate((n) => window.stepperPage.show('cells', n), written + 1);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#drawing rect.cell-box.changed')]
    .map((r) => r.dataset.path)), ['frame:0/v[1]']);
});

test('long containers fold and open, the elements a trace left out are said, and pointers in containers are arrows', async (t) => {
  const numbers = (n) => Array.from({ length: n }, (_, i) => i * 3);
  const locals = {
    v: { container: 'vector', items: numbers(20) },
    big: { container: 'vector', items: numbers(256).concat({ more: 744 }) },
    s: { container: 'stack', items: [1, 2, 3] },
    rows: Array.from({ length: 256 }, () => [1, 2]).concat({ more: 10 }),
    m: { container: 'map', entries: numbers(20).map((k) => ['k' + k, k]) },
    nodes: { container: 'vector', items: [{ ref: 'b1' }, null, { ref: 'b2' }] },
    byName: { container: 'map', entries: [['first', { ref: 'b1' }]] },
    g: { ref: 'b3' },
  };
  const heap = {
    b1: { type: 'Node', fields: { data: 1, next: null } },
    b2: { type: 'Node', fields: { data: 2, next: null } },
    b3: { type: 'Graph', fields: { adj: { container: 'vector', items: [4, 5] }, names: { container: 'map', entries: [['a', 1]] },
      spare: { container: 'list', items: [] } } },
  };
  const trace = { format: 1, program: 'long', source: 'long.cpp', code: 'int main() {\n    return 0;\n}\n', end: { kind: 'exit', status: 0 },
    steps: [{ line: 2, stdout: '', frames: [{ function: 'main', line: 2, locals }], heap }] };
  const page = await openPage(t, pathToFileURL(writeStandalone(t, trace)).href + '#long/1');
  const value = (key) => drawnValue(page, key);
  const shownV = await value('frame:0/v');
  assert.deepEqual([shownV.caption, shownV.values], ['vector of 20', numbers(16).map(String)]);
  const big = await value('frame:0/big');
  assert.deepEqual([big.caption, big.values.length], ['vector of 1000', 16]);
  assert.deepEqual(await page.locator('#drawing g.var[data-var="frame:0/big"] text.expand, #drawing g.var[data-var="frame:0/big"] text.caption')
    .allTextContents(), ['vector of 1000', '\u2026 240 more', 'and 744 more, not in the trace']);
  assert.equal((await value('frame:0/s')).caption, 'stack of 3, top at the right');
  assert.deepEqual(await page.locator('#drawing g.var[data-var="frame:0/rows"] text.expand, #drawing g.var[data-var="frame:0/rows"] text.caption')
    .allTextContents(), ['\u2026 256 \u00d7 2, show all', 'and 10 more, not in the trace']);
  assert.equal((await value('frame:0/m')).paths.length, 16);
  // "… 4 more" opens the vector, and "show fewer" folds it again.
  await page.locator('#drawing g.var[data-var="frame:0/v"] text.expand').click();
  assert.deepEqual((await value('frame:0/v')).values, numbers(20).map(String));
  await page.locator('#drawing g.var[data-var="frame:0/v"] text.expand', { hasText: 'show fewer' }).press('Enter');
  assert.equal((await value('frame:0/v')).values.length, 16);

  const shown = await readPage(page);
  assert.deepEqual(shown.crossed, []);
  assert.deepEqual(shown.blocks.b3.values, { 'adj[0]': '4', 'adj[1]': '5', 'names["a"]': '1', spare: 'empty' });
  // A vector and a map of pointers: a slot each, an arrow from each slot.
  assert.deepEqual(shown.arrows.filter((a) => a.from === 'frame:0').map((a) => a.to).sort(), ['b1', 'b1', 'b2', 'b3']);
  for (const slot of ['frame:0/nodes[0]', 'frame:0/nodes[2]', 'frame:0/byName["first"]']) {
    assert.equal(await page.locator('#drawing g.var[data-var=' + JSON.stringify(slot) + '] circle.dot').count(), 1, slot);
  }
});

// tests/viewer/fixtures/stable.cpp, traced: four pushes at a stack's front,
// a list of three grown at its tail and then at its front, then eight keys
// inserted into a search tree. Stepped through, a block
// whose value is unchanged and that was linked with other blocks at the step
// before does not move; a block that was alone (a node just made) may move
// when it is linked in.
test('blocks keep their places while a stack grows at its front and a search tree grows', async (t) => {
  const raw = fixture('stable.json');
  const steps = expanded(raw).steps;
  const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#stable/1');
  // The blocks linked with another block, by a pointer either way.
  const linked = (heap) => {
    const found = new Set();
    for (const [id, block] of Object.entries(heap)) {
      for (const v of Object.values(block.fields || {})) {
        if (v && v.ref && v.ref !== id) found.add(id).add(v.ref);
      }
    }
    return found;
  };
  let before = await readPage(page);
  let kept = 0;
  for (let i = 1; i < steps.length; i++) {
    await page.keyboard.press('ArrowRight');
    const shown = await readPage(page);
    assert.deepEqual(shown.crossed, [], 'step ' + (i + 1));
    const was = steps[i - 1].heap;
    const inStructure = linked(was);
    const moves = [];
    for (const [id, block] of Object.entries(shown.blocks)) {
      if (!before.blocks[id] || !inStructure.has(id) || JSON.stringify(was[id]) !== JSON.stringify(steps[i].heap[id])) continue;
      kept++;
      const drift = Math.max(Math.abs(block.x - before.blocks[id].x), Math.abs(block.y - before.blocks[id].y));
      if (drift > 4) moves.push(id + ' by ' + drift);
    }
    assert.deepEqual(moves, [], 'step ' + (i + 1) + ', after line ' + steps[i - 1].line);
    before = shown;
  }
  assert.ok(kept > 500, 'most steps keep most blocks: ' + kept);
  // And still drawn by shape: each list in a row from its head, the tree with its keys in order.
  const last = steps[steps.length - 1];
  for (const name of ['stack', 'head']) {
    const pointer = last.frames[0].locals[name];
    assert.deepEqual(drawnRow(before.blocks, pointer.ref), chainValues(last.heap, pointer), name);
  }
  const tree = Object.entries(before.blocks).filter(([id]) => last.heap[id].type === 'Tree').map(([, b]) => b);
  assert.deepEqual(tree.sort((a, b) => a.x - b.x).map((b) => b.values.key), ['10', '20', '25', '30', '50', '70', '75', '80']);
});

// The page keeps the drawings of frames, blocks and arrows that did not
// change from the step before; what it shows must still be what a drawing
// made afresh of the same layout shows, forward and back. The hand-made
// trace changes blocks in place: a shared_ptr count, a value twice and a
// type, each of the same width, and a block turns lost.
test('a step drawn from the one before is the drawing made afresh', async (t) => {
  const frame = (line, locals) => ({ function: 'main', line, locals });
  const block = (type, uses, fields, lost) => Object.assign({ type, fields }, uses ? { uses } : {}, lost ? { lost } : {});
  const inPlace = {
    format: 1, program: 'inplace', source: 'inplace.cpp', code: 'int main() {\n  a;\n  b;\n  c;\n  d;\n  e;\n}\n',
    end: { kind: 'exit', status: 0 },
    steps: [
      { p: { ref: 'b1' }, q: { ref: 'b2' }, b1: block('Foo', 2, { x: 1 }), b2: block('Node', 0, { v: 5, next: null }) },
      { p: { ref: 'b1' }, q: { ref: 'b2' }, b1: block('Foo', 3, { x: 1 }), b2: block('Node', 0, { v: 6, next: null }) },
      { p: { ref: 'b1' }, q: { ref: 'b2' }, b1: block('Foo', 3, { x: 1 }), b2: block('Node', 0, { v: 7, next: null }) },
      { p: { ref: 'b1' }, q: null, b1: block('Foo', 3, { x: 1 }), b2: block('Node', 0, { v: 6, next: null }, true) },
      { p: { ref: 'b1' }, q: null, b1: block('Bar', 3, { x: 1 }), b2: block('Node', 0, { v: 6, next: null }, true) },
    ].map(({ p, q, b1, b2 }, i) => ({ line: i + 2, stdout: '', frames: [frame(i + 2, { p, q })], heap: { b1, b2 } })),
  };
  for (const raw of [inPlace, fixture('stable.json'), fixture('parents.json'), fixture('halfway.json')]) {
    const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#' + raw.program + '/1');
    const count = reader.open(raw).length;
    const compare = () => page.evaluate(() => {
      const factory = {
        make(name, attributes, parent) {
          const node = document.createElementNS('http://www.w3.org/2000/svg', name);
          for (const key in attributes) node.setAttribute(key, String(attributes[key]));
          if (parent) parent.append(node);
          return node;
        },
        text(node, text) {
          node.textContent = text;
        },
      };
      const fresh = window.StepperScene.renderScene(window.stepperPage.scene, factory, {}).outerHTML;
      return [document.getElementById('position').textContent, document.getElementById('drawing').innerHTML === fresh];
    });
    const wrong = [];
    for (let i = 0; i < 2 * count - 1; i++) {
      if (i > 0) await page.keyboard.press(i < count ? 'ArrowRight' : 'ArrowLeft');
      const [position, same] = await compare();
      if (!same) wrong.push(position);
    }
    assert.deepEqual(wrong, [], raw.program);
  }
});

// Each arrow of a tree whose blocks point back at their parents has one
// back, as in a doubly linked list; the tree must still be drawn as a tree.
test('a search tree with parent pointers is a tree at every step, each block under its parent, a leaf too while it is unlinked', async (t) => {
  const raw = fixture('parents.json');
  const steps = expanded(raw).steps;
  const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#parents/1');
  let trees = 0;
  let before = null;
  for (let i = 0; i < steps.length; i++) {
    await page.evaluate((n) => window.stepperPage.show('parents', n), i + 1);
    // The blocks of the tree main's root holds (a new block not yet linked is not).
    const heap = {};
    const root = steps[i].frames[0].locals.root;
    const reach = (v) => {
      if (v && v.ref && !heap[v.ref]) {
        heap[v.ref] = steps[i].heap[v.ref];
        ['left', 'right'].forEach((f) => reach(heap[v.ref].fields[f]));
      }
    };
    reach(root);
    if (Object.keys(heap).length < 2) continue;
    trees++;
    const shown = await readPage(page);
    assert.deepEqual(shown.crossed, [], 'step ' + (i + 1));
    // In order once a parent pointer is set: before, nothing in memory tells
    // the field that points up from a child field, and the page reads no names.
    if (Object.values(heap).some((b) => b.fields.parent)) {
      const keys = Object.values(heap).map((b) => b.fields.key).sort((a, b) => a - b).map(String);
      const drawn = Object.keys(heap).map((id) => shown.blocks[id]).sort((a, b) => a.x - b.x).map((b) => b.values.key);
      assert.deepEqual(drawn, keys, 'step ' + (i + 1));
    }
    const wrong = [];
    // A leaf unlinked but not yet deleted still hangs under its parent.
    for (const [id, block] of Object.entries(steps[i].heap)) {
      const up = block.fields.parent;
      if (up && up.ref && !(shown.blocks[up.ref].bottom < shown.blocks[id].y)) wrong.push(id + ' not under ' + up.ref);
    }
    assert.deepEqual(wrong, [], 'step ' + (i + 1));
    // While leaves are taken off, the blocks left stay where they were.
    if (before && steps[i].frames.some((f) => f.function === 'removeLeaf')) {
      const moved = Object.keys(before.blocks).filter((id) => shown.blocks[id] &&
        Math.max(Math.abs(shown.blocks[id].x - before.blocks[id].x), Math.abs(shown.blocks[id].y - before.blocks[id].y)) > 4);
      assert.deepEqual(moved, [], 'step ' + (i + 1));
    }
    before = shown;
  }
  assert.ok(trees > 20, 'steps with a tree: ' + trees);
});

// A new block of a doubly linked list points at its neighbours a step or two
// before they point at it; the list must stay a row, not turn into a column.
test('a doubly linked list stays a row from its head while a new block is half linked, each field written said', async (t) => {
  const raw = fixture('halfway.json');
  const steps = expanded(raw).steps;
  const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#halfway/1');
  let half = 0;
  let fields = 0;
  let before = null;
  for (let i = 0; i < steps.length; i++) {
    await page.evaluate((n) => window.stepperPage.show('halfway', n), i + 1);
    const step = steps[i];
    const head = step.frames[0].locals.head;
    if (!head || !head.ref) continue;
    const shown = await readPage(page);
    const linked = new Set();
    for (let p = head; p && p.ref; p = step.heap[p.ref].fields.next) linked.add(p.ref);
    // The blocks linked from the head, in a row left to right; the new one may be beside it.
    const listed = Object.fromEntries(Object.entries(shown.blocks).filter(([id]) => linked.has(id)));
    assert.deepEqual(drawnRow(listed, head.ref), chainValues(step.heap, head), 'step ' + (i + 1));
    if (Object.keys(step.heap).some((id) => !linked.has(id))) half++;
    // The live region says each field a line wrote through a pointer.
    const was = i > 0 ? steps[i - 1].heap : {};
    const written = [];
    for (const [id, block] of Object.entries(step.heap)) {
      for (const [name, value] of Object.entries(was[id] ? block.fields : {})) {
        if (JSON.stringify(value) === JSON.stringify(was[id].fields[name])) continue;
        written.push('Field `' + name + '` of block #' + id.slice(1) + (value === null ? ' is now NULL.' : ' now points at block #' + value.ref.slice(1) + '.'));
      }
    }
    for (const sentence of written) assert.ok(shown.said.includes(sentence), 'step ' + (i + 1) + ': ' + shown.said);
    fields += written.length;
    // While a block is unlinked from the middle (till it is deleted), every block stays where it was.
    const same = i > 0 && Object.keys(step.heap).join() === Object.keys(steps[i - 1].heap).join();
    if (before && same && step.frames.some((f) => f.function === 'unlink')) {
      const moved = Object.keys(before.blocks).filter((id) => shown.blocks[id] &&
        Math.max(Math.abs(shown.blocks[id].x - before.blocks[id].x), Math.abs(shown.blocks[id].y - before.blocks[id].y)) > 4);
      assert.deepEqual(moved, [], 'step ' + (i + 1));
    }
    before = shown;
  }
  assert.ok(half >= 3, 'steps with a block half linked: ' + half);
  assert.ok(fields >= 4, 'fields written: ' + fields);
});

// Blocks of two pointers in one chain may be a tree's start; named `prev`
// and `next`, they are a doubly linked list whose links back are missing.
test('a doubly linked list whose prev links were never set is a row in next order, not a tree', async (t) => {
  const raw = fixture('no_prev.json');
  const steps = expanded(raw).steps;
  const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#no_prev/1');
  let rows = 0;
  for (let i = 0; i < steps.length; i++) {
    const head = steps[i].frames[0].locals.head;
    const values = chainValues(steps[i].heap, head);
    if (values.length < 2) continue;
    await page.evaluate((n) => window.stepperPage.show('no_prev', n), i + 1);
    const shown = await readPage(page);
    assert.deepEqual(drawnRow(shown.blocks, head.ref), values, 'step ' + (i + 1));
    rows++;
  }
  assert.ok(rows > 20, 'steps with a list of two or more: ' + rows);
});

// A parameter passed by value is destroyed by the caller after the call: one
// step leaves the call and enters the destructor, at the same depth.
test('a call that returns into a parameter\'s destructor says both, and the destructor\'s object is drawn', async (t) => {
  const raw = fixture('copied.json');
  const steps = expanded(raw).steps;
  const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#copied/1');
  const at = steps.findIndex((step, i) => i > 0 && step.frames.length === 2 &&
    step.frames[1].function === 'Tally::~Tally' && steps[i - 1].frames[1].function === 'total');
  assert.ok(at > 0, 'a step from total into the destructor');
  // Stepped into, as a jump says only where it is.
  await page.evaluate((n) => window.stepperPage.show('copied', n), at);
  await page.keyboard.press('ArrowRight');
  const shown = await readPage(page);
  assert.ok(shown.said.includes('Line 33 runs. total returns 4. It calls Tally::~Tally.'), shown.said);
  // The copy's own array, not the caller's, under the destructor's `this`.
  const copy = steps[at].frames[1].locals.this.counts.ref;
  const frame = shown.frames.find((f) => f.fn === 'Tally::~Tally').key;
  assert.ok(shown.arrows.some((a) => a.from === frame && a.to === copy), JSON.stringify(shown.arrows));
});

test('a long text in a block fits its cell, at the size the values of blocks are drawn', async (t) => {
  const raw = fixture('words.json');
  const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#words/1');
  const seen = [];
  for (let i = 0; i < raw.steps.length; i++) {
    await page.evaluate((n) => window.stepperPage.show('words', n), i + 1);
    const outside = await page.evaluate(() => [...document.querySelectorAll('#drawing g.block g.cell')].flatMap((cell) => {
      const text = cell.querySelector('text.value');
      if (!text) return [];
      const t = text.getBBox();
      const box = cell.querySelector('rect.cell-box').getBBox();
      return [[text.firstChild.textContent, t.x >= box.x && t.x + t.width <= box.x + box.width]];
    }));
    seen.push(...outside.filter(([, fits]) => fits).map(([text]) => text));
    assert.deepEqual(outside.filter(([, fits]) => !fits).map(([text]) => text), [], 'step ' + (i + 1));
  }
  assert.ok(seen.some((text) => text.length >= 28), 'a long text: ' + seen.join(' | '));
});

test('a reference to a line of a grid and a pointer into an element of a table end on that line', async (t) => {
  const raw = fixture('lines.json');
  const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#lines/' + raw.steps.length);
  const shown = await readPage(page);
  // The middle of the right side of the last cell of each line.
  const rightOf = (p) => page.evaluate((key) => {
    const b = document.querySelector('#drawing rect[data-path="' + key + '"]').getBBox();
    return [Math.round(b.x + b.width), Math.round(b.y + b.height / 2)];
  }, p);
  const ends = shown.arrows.filter((a) => a.from === 'frame:0' && a.to === 'frame:0').map((a) => a.end).sort((a, b) => a[1] - b[1]);
  assert.deepEqual(ends, [await rightOf('frame:0/grid[1][3]'), await rightOf('frame:0/points[2].y')]);
  assert.deepEqual(shown.crossed, []);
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

// tests/viewer/fixtures/echo.cpp, traced with echo.txt as its input: scanf
// leaves the newline it stopped at for the next read, after more output.
test('input shows as a terminal echoes it: each typed line once, whole, after its prompt, in its own colour', async (t) => {
  const raw = fixture('echo.json');
  const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#echo/1');
  const typed = ['2\n', 'd\n', 'q\n', 'Ada Lovelace\n', '36\n', 'Paris\n', 'y\n'];
  let before = '';
  for (let i = 1; i <= raw.steps.length; i++) {
    await page.evaluate((n) => window.stepperPage.show('echo', n), i);
    const text = await page.locator('#output').textContent();
    const inputs = await page.locator('#output .input').allTextContents();
    // What a step shows stays as it was on the steps after it.
    assert.ok(text.startsWith(before), 'step ' + i + ': ' + JSON.stringify([before, text]));
    // Whole lines only, each once, in the order typed.
    assert.deepEqual(inputs, typed.slice(0, inputs.length), 'step ' + i);
    before = text;
  }
  assert.equal(before, 'How many? 2\nCommand: d\n(served 1 so far)\nCommand: q\n(served 2 so far)\n' +
    'Name: Ada Lovelace\nAge: 36\nCity: Paris\nAgain? y\nyes\n');
  assert.deepEqual(await page.locator('#output .input').allTextContents(), typed);
  const colours = await page.evaluate(() => ['#output .input', '#output'].map((q) => getComputedStyle(document.querySelector(q)).color));
  assert.notEqual(colours[0], colours[1]);
});

// tests/viewer/fixtures/says.cpp, traced: library containers, a struct and
// an iterator changed in place.
test('the step\'s sentence names each place as the code would, never by the trace\'s own fields', async (t) => {
  const raw = fixture('says.json');
  const steps = expanded(raw).steps;
  const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#says/1');
  // [the line that ran, what the sentence says of it]
  const cases = [
    [20, '`q` is now queue [10].'],
    [22, '`q.front()` is now 15.'],
    [23, '`q.back()` is now 25.'],
    [24, '`q` is now queue [25].'],
    [27, '`s.top()` is now 9.'],
    [29, '`perMajor["cs"]` is now 3.'],
    [31, '`perMajor["cs"]` is now 4.'],
    [32, '`perMajor` is now map {"cs" \u2192 4}.'],
    [34, '`pts[0].x` is now 4.'],
    [36, '`p.y` is now 5.'],
    [39, '`it` now points at `v[1]` in main.'],
    [40, '`it` is now `v.end()`: it refers to no element.'],
    [41, '`cell` now points at `v[2]` in main.'],
    [42, '`v[2]` is now 8.'],
    // Past the vector's new end an iterator points at no element.
    [44, '`v` is now vector [2, 8]. `cell` is no longer valid: an erase or insert in `v` moved the element it referred to ' +
      '(it points past the last element of `v`, where no element is; a dangling iterator).'],
  ];
  const said = [];
  for (let i = 1; i < steps.length; i++) {
    await page.keyboard.press('ArrowRight');
    said.push([steps[i - 1].line, await writtenText(page, '#said')]);
  }
  for (const [line, sentence] of cases) {
    const found = said.find(([ran]) => ran === line);
    assert.ok(found && found[1].includes('Line ' + line + ' runs. ' + sentence), JSON.stringify(found) + ' has ' + sentence);
  }
  assert.deepEqual(said.filter(([, text]) => /\.(items|entries|container)\b|"iterator"/.test(text)), []);
});

// tests/viewer/fixtures/moves.c, traced: a block realloc moves, and a call
// that gives back its local's address.
test('the step\'s sentence says a block moved by realloc, and a local\'s address returned', async (t) => {
  const raw = fixture('moves.json');
  const steps = expanded(raw).steps;
  const moved = steps.findIndex((s) => s.moved);
  const returned = steps.findIndex((s) => s.returned);
  assert.ok(moved > 0 && returned > 0);
  const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#moves/1');
  await page.keyboard.press('Tab');
  // Step N of the page is steps[N - 1]: the sentence says what its line did.
  const saidAt = async (index) => {
    await page.evaluate((n) => window.stepperPage.show('moves', n), index);
    await page.keyboard.press('ArrowRight');
    return writtenText(page, '#said');
  };
  let said = await saidAt(moved);
  assert.match(said, /Block #1 is moved to block #2 by realloc, which frees the old one\./);
  assert.doesNotMatch(said, /is deleted/);
  said = await saidAt(returned);
  const note = '(the address of its local `best`, which ends with the call: g++ gives null instead)';
  assert.ok(said.includes(note), said);
  assert.ok((await page.locator('#returned').textContent()).includes(note));
});

// tests/viewer/fixtures/deep.cpp, traced: a recursion twelve calls deep, after
// a line whose sentence takes two lines at 1280 pixels.
test('the step\'s sentence is read whole and the running frame is in view, the drawing scrolling only when it must', async (t) => {
  const raw = fixture('deep.json');
  const url = pathToFileURL(writeStandalone(t, raw)).href + '#deep/1';
  for (const viewport of [{ width: 1280, height: 900 }, { width: 390, height: 844 }]) {
    const page = await openPage(t, url, viewport);
    const where = (i) => viewport.width + ' px, step ' + i;
    let deepest = 0;
    let scrolled = 0;
    for (let i = 1; i <= raw.steps.length; i++) {
      const seen = await page.evaluate((n) => {
        const drawing = document.getElementById('drawing');
        const was = [drawing.scrollLeft, drawing.scrollTop];
        window.stepperPage.show('deep', n);
        const said = document.getElementById('said');
        const box = said.getBoundingClientRect();
        const view = drawing.getBoundingClientRect();
        const [left, top] = [view.left + drawing.clientLeft, view.top + drawing.clientTop];
        const pane = { left, top, right: left + drawing.clientWidth, bottom: top + drawing.clientHeight };
        // The whole frame: each of this recursion's frames is a few rows.
        const frame = document.querySelector('#drawing g.frame.active .frame-box').getBoundingClientRect();
        const inside = (r, dx, dy) => r.left - dx >= pane.left - 1 && r.right - dx <= pane.right + 1 &&
          r.top - dy >= pane.top - 1 && r.bottom - dy <= pane.bottom + 1;
        const moved = [drawing.scrollLeft - was[0], drawing.scrollTop - was[1]];
        const changed = document.querySelector('#drawing g.block.new, #drawing g.block g.cell.changed');
        const block = changed ? changed.closest('g.block').getBoundingClientRect() : null;
        return {
          cut: said.scrollHeight > said.clientHeight + 1 || box.right > window.innerWidth ||
            box.bottom > document.querySelector('.panes').getBoundingClientRect().top,
          depth: document.querySelectorAll('#drawing g.frame:not(.globals)').length,
          inView: inside(frame, 0, 0),
          // A drawing that got shorter scrolls back by itself, as far as it still reaches.
          moved: moved[0] !== 0 || (moved[1] !== 0 && !(moved[1] < 0 && drawing.scrollTop >= drawing.scrollHeight - drawing.clientHeight - 1)),
          // Whether the frame and the block the step changed were shown before the drawing scrolled.
          shownBefore: inside(frame, -moved[0], -moved[1]) && (!block || inside(block, -moved[0], -moved[1])),
        };
      }, i);
      assert.equal(seen.cut, false, where(i) + ': the sentence is cut');
      assert.ok(seen.inView, where(i) + ': the running frame is off the pane');
      assert.ok(!(seen.moved && seen.shownBefore), where(i) + ': the drawing jumped though what matters was shown');
      deepest = Math.max(deepest, seen.depth);
      if (seen.moved) scrolled++;
    }
    assert.ok(deepest >= 12, 'the recursion is drawn ' + deepest + ' deep');
    assert.ok(scrolled > 0, 'the drawing scrolled to the newest frame');
  }
});

test('on a phone the drawing is at full size, nothing runs off the right edge and the controls stay one row', async (t) => {
  // Long names without a space, as learners' files have them.
  const raw = Object.assign(fixture('deep.json'), { program: 'recursive_sum_of_an_array_of_twelve_numbers_homework', source: 'recursive_sum_of_an_array_of_twelve_numbers_homework_final.cpp' });
  const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#recursive_sum_of_an_array_of_twelve_numbers_homework/30',
    { width: 390, height: 844 });
  const seen = await page.evaluate(() => {
    const svg = document.querySelector('#drawing svg');
    const scale = svg.getBoundingClientRect().width / svg.viewBox.baseVal.width;
    const smallest = (selector) => Math.min(...[...svg.querySelectorAll(selector)].map((e) => parseFloat(getComputedStyle(e).fontSize) * scale));
    // Text outside the panes that scroll their own contents.
    const beyond = [...document.querySelectorAll('body *')].filter((e) => !e.closest('#drawing, #source, #output') &&
      e.getClientRects().length > 0 && e.getBoundingClientRect().right > window.innerWidth + 0.5).map((e) => e.tagName + '#' + e.id + '.' + e.className);
    return { scale, names: smallest('text.name, text.value, text.fn'), small: smallest('text.index, text.caption, text.field-name, text.block-name'),
      beyond };
  });
  assert.ok(Math.abs(seen.scale - 1) < 0.01, 'drawn at ' + seen.scale);
  assert.ok(seen.names >= 12, 'names and values at ' + seen.names + ' px');
  assert.ok(seen.small >= 10, 'indices and captions at ' + seen.small + ' px');
  assert.deepEqual(seen.beyond, []);
  // Scrolled to the drawing, the controls that stay at the top take one row of buttons.
  const bar = await page.evaluate(() => {
    const pane = document.querySelector('.drawing-pane');
    window.scrollTo(0, pane.getBoundingClientRect().top + window.scrollY - 60);
    const controls = document.querySelector('.controls').getBoundingClientRect();
    const forward = document.getElementById('forward').getBoundingClientRect();
    return { bottom: controls.bottom, pane: pane.getBoundingClientRect().top, forward: [forward.top, forward.bottom] };
  });
  assert.ok(bar.bottom <= 60 && bar.bottom <= bar.pane, JSON.stringify(bar));
  assert.ok(bar.forward[0] >= 0 && bar.forward[1] <= bar.bottom, 'the buttons are in the row that stays: ' + JSON.stringify(bar));
  await page.click('#forward');
  assert.equal(await page.locator('#position').textContent(), 'Step 31 of ' + raw.steps.length);
});

// tests/viewer/fixtures/single.cpp, traced: new int[1] and new P[1] beside new int(5).
test('an array of one made by new[] is a row of one cell under its index, a single value a value', async (t) => {
  const raw = fixture('single.json');
  const steps = expanded(raw).steps;
  const at = steps.findIndex((s) => s.frames[0].locals.y) + 1;
  const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#single/' + at);
  const blocks = (await readPage(page)).blocks;
  assert.deepEqual([blocks.b1.values, blocks.b2.values, blocks.b3.values, blocks.b4.values],
    [{ '[0]': '7' }, { '[0]': '1', '[1]': '2' }, { int: '5' }, { '[0].x': '0', '[0].y': '3' }]);
});

// tests/viewer/fixtures/aims.cpp, traced: pointers at the first and the third
// slot of a table of rows, at a field, at a cell of a grid, from a block to a
// local, and three of a vector at one block.
test('every arrow ends inside the box of what it points at, and arrowheads to one block do not meet', async (t) => {
  const raw = fixture('aims.json');
  const steps = expanded(raw).steps;
  const inside = steps.findIndex((s) => s.frames.length === 2 && s.frames[1].function === 'freeMatrix') + 1;
  const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#aims/' + inside);
  const shown = await readPage(page);
  const box = (selector) => page.evaluate((q) => {
    const element = document.querySelector(q);
    if (!element) return null;
    const b = element.getBBox();
    return { x: b.x, y: b.y, right: b.x + b.width, bottom: b.y + b.height };
  }, selector);
  const main = shown.frames.find((f) => f.key === 'frame:0').box;
  // [what, the arrow's from, to and toPath, the box its head must lie in,
  // the row it starts from when several start in one frame]
  const cases = [
    ['matrix at slot [0]', ['frame:0', 'b1', '[0]'], await box('g[data-block="b1"] rect[data-path="[0]"]')],
    ['third at slot [2]', ['frame:0', 'b1', '[2]'], await box('g[data-block="b1"] rect[data-path="[2]"]')],
    ['m at slot [0]', ['frame:1', 'b1', '[0]'], await box('g[data-block="b1"] rect[data-path="[0]"]')],
    ['field at p->y', ['frame:0', 'b5', '.y'], await box('g[data-block="b5"] rect[data-path=".y"]')],
    ['cell at grid[1][2]', ['frame:0', 'frame:0', '[1][2]'], await box('rect[data-path="frame:0/grid[1][2]"]')],
    ['holder->at at local', ['b6', 'frame:0', undefined],
      Object.assign(await box('g.var[data-var="frame:0/local"]'), { x: main.x, right: main.x + main.w })],
    // A head onto a block's top comes down to its heading, as below.
    ['edges[1].to of a vector of structs at its block', ['frame:0', 'b5', undefined],
      await box('g[data-block="b5"]').then((b) => Object.assign(b, { y: b.y - 4 })),
      await box('g.var[data-var="frame:0/edges[1].to"]')],
  ];
  const near = 1.5;
  for (const [what, [from, to, toPath], target, row] of cases) {
    const found = shown.arrows.filter((a) => a.from === from && a.to === to && a.toPath === toPath &&
      (!row || (a.start[1] >= row.y && a.start[1] <= row.bottom)));
    assert.equal(found.length, 1, what + ': ' + JSON.stringify(shown.arrows));
    const [x, y] = found[0].end;
    assert.ok(target && x >= target.x - near && x <= target.right + near && y >= target.y - near && y <= target.bottom + near,
      what + ': ' + JSON.stringify([found[0].end, target]));
  }
  // p, the three pointers of `aims` and the two of `edges` at one block:
  // each head on the block, no two on one point.
  const block = await box('g[data-block="b5"]');
  const heads = shown.arrows.filter((a) => a.to === 'b5' && a.toPath === undefined).map((a) => a.end);
  assert.equal(heads.length, 6);
  for (const [x, y] of heads) assert.ok(x >= block.x && x <= block.right && y >= block.y - 4 && y <= block.bottom, JSON.stringify([x, y, block]));
  assert.equal(new Set(heads.map((h) => h.join())).size, heads.length, JSON.stringify(heads));
  assert.deepEqual(shown.crossed, []);
});

// tests/viewer/fixtures/keys.cpp, traced: a structured binding over a map,
// `name` bound to an entry's key and `age` to its value.
test('a reference to a map entry\'s key ends on the key, one to its value on the value', async (t) => {
  const raw = fixture('keys.json');
  const at = expanded(raw).steps.findIndex((s) => s.frames[0].locals.name) + 1;
  const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#keys/' + at);
  const shown = await readPage(page);
  const cases = [['name', '["ann"].first', `rect[data-key-of='frame:0/ages["ann"]']`],
    ['age', '["ann"]', `rect[data-path='frame:0/ages["ann"]']`]];
  for (const [what, toPath, selector] of cases) {
    const target = await page.evaluate((q) => {
      const b = document.querySelector(q).getBBox();
      return { x: b.x, y: b.y, right: b.x + b.width, bottom: b.y + b.height };
    }, selector);
    const found = shown.arrows.filter((a) => a.from === 'frame:0' && a.to === 'frame:0' && a.toPath === toPath);
    assert.equal(found.length, 1, what + ': ' + JSON.stringify(shown.arrows));
    const [x, y] = found[0].end;
    const near = 1.5;
    assert.ok(x >= target.x - near && x <= target.right + near && y >= target.y - near && y <= target.bottom + near,
      what + ': ' + JSON.stringify([found[0].end, target]));
  }
});

// tests/viewer/fixtures/strings.cpp, traced: long strings in a queue, in a
// block and in a variable that is cleared, their characters each in a block
// of the trace's.
test('a long string is drawn once, as its text, and its characters are no block of their own', async (t) => {
  const raw = fixture('strings.json');
  const steps = expanded(raw).steps;
  const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#strings/1');
  let characters = 0;
  for (let i = 0; i < steps.length; i++) {
    if (i > 0) await page.keyboard.press('ArrowRight');
    const heap = steps[i].heap;
    characters += Object.values(heap).filter((b) => b.string).length;
    const shown = await readPage(page);
    assert.deepEqual(Object.keys(shown.blocks).sort(), Object.keys(heap).filter((id) => !heap[id].string).sort(), 'step ' + (i + 1));
    const texts = await page.evaluate(() => ['#drawing', '#said'].map((q) => document.querySelector(q).textContent));
    assert.ok(!/characters of a long|char\[\]/.test(texts.join(' ')), 'step ' + (i + 1) + ': ' + texts[1]);
    if (heap.b6) assert.equal(shown.blocks.b6.values.name, '"Maximilian Alexander Smith"');
  }
  assert.ok(characters >= 5, 'blocks of characters in the trace: ' + characters);
});

// tests/viewer/fixtures/ring.cpp, traced: a list with a sentinel, grown at its
// back, and a doubly linked list whose `last` is declared first.
test('a doubly linked list reads in next order, with a sentinel too, whatever its fields\' order, prev arrows under the row', async (t) => {
  const raw = fixture('ring.json');
  const steps = expanded(raw).steps;
  const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#ring/1');
  let checked = 0;
  let backward = 0;
  for (let i = 0; i < steps.length; i++) {
    const step = steps[i];
    const locals = step.frames[0].locals;
    if (step.frames.length !== 1 || !locals.sentinel || !locals.sentinel.ref) continue;
    await page.evaluate((n) => window.stepperPage.show('ring', n), i + 1);
    const shown = await readPage(page);
    const listed = new Set();
    for (const start of [locals.sentinel, locals.first]) {
      if (!start || !start.ref || !shown.blocks[start.ref]) continue;
      const order = chainValues(step.heap, start);
      // A list whole: each block's `prev` is the block whose `next` it is.
      const whole = Object.values(step.heap).every((b) => !b.fields.next || step.heap[b.fields.next.ref].fields.prev !== null &&
        step.heap[step.heap[b.fields.next.ref].fields.prev.ref] === b);
      if (order.length < 3 || !whole) continue;
      assert.deepEqual(drawnRow(shown.blocks, start.ref), order, 'step ' + (i + 1));
      checked++;
      for (let p = start; p && !listed.has(p.ref); p = step.heap[p.ref].fields.next) listed.add(p.ref);
    }
    // Each arrow back to a block before it in its row (`prev`, and `next`
    // from the last to the sentinel) runs under the row into that block's
    // bottom, leaving the gap between them to `next`.
    for (const a of shown.arrows) {
      const [from, to] = [shown.blocks[a.from], shown.blocks[a.to]];
      if (!listed.has(a.from) || !listed.has(a.to) || from.y !== to.y || to.x >= from.x) continue;
      assert.ok(Math.abs(a.end[1] - to.bottom) <= 1 && a.end[0] > to.x && a.end[0] < to.right,
        'step ' + (i + 1) + ': ' + a.from + ' -> ' + a.to + ' ends at ' + a.end + ', not on the bottom of ' + JSON.stringify(to));
      backward++;
    }
  }
  assert.ok(checked >= 4, 'steps checked: ' + checked);
  assert.ok(backward >= 8, 'arrows back: ' + backward);
});

// tests/viewer/fixtures/stops.c, traced: a C program that frees a block a
// pointer still holds, loses thirteen blocks one by one and stops on a null
// pointer; ring.cpp deletes its blocks.
test('a C program frees and a C++ program deletes, in the sentence, the drawing and the legend', async (t) => {
  for (const [name, word, other] of [['stops', 'freed', 'deleted'], ['ring', 'deleted', 'freed']]) {
    const raw = fixture(name + '.json');
    const steps = expanded(raw).steps;
    // The first step after one that held a block that is gone.
    const at = steps.findIndex((s, i) => i > 0 && Object.keys(steps[i - 1].heap).some((id) => !(id in s.heap))) + 1;
    assert.ok(at > 1, name);
    const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#' + name + '/' + (at - 1));
    await page.keyboard.press('ArrowRight');
    const seen = await page.evaluate(() => ({
      said: document.getElementById('said').textContent,
      ghosts: [...document.querySelectorAll('#drawing g.freed text.freed-text')].map((e) => e.textContent),
      headings: document.querySelector('#drawing').textContent,
      legend: document.querySelector('#drawing ~ .legend').textContent,
    }));
    assert.match(seen.said, new RegExp('Block #\\d+ is ' + word + '\\.'), name + ': ' + seen.said);
    for (const text of [seen.said, seen.headings, seen.legend]) assert.ok(!text.includes(other), name + ': ' + text);
    assert.ok(seen.legend.includes(word), name + ': ' + seen.legend);
    if (name === 'stops') assert.deepEqual(seen.ghosts, ['freed']);
    // The help above says how this program makes blocks and gives them back.
    const calls = name === 'stops' ? ['malloc', 'free'] : ['new', 'delete'];
    assert.deepEqual(await page.locator('.made-call code, .release-call code').allTextContents(), calls, name);
    assert.ok(!(await page.locator('details').textContent()).includes(other), name);
  }
});

// tests/viewer/fixtures/mixed.cpp, traced: a C++ program that frees what
// malloc made and deletes what new made. Each block says which from the
// trace, whatever the program's language.
test('a block malloc made is freed and one new made is deleted, in one C++ program', async (t) => {
  const raw = fixture('mixed.json');
  const steps = expanded(raw).steps;
  const gone = (id) => steps.findIndex((s, i) => i > 0 && id in steps[i - 1].heap && !(id in s.heap));
  const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#mixed/' + gone('b1'));
  await page.keyboard.press('ArrowRight');
  let said = await writtenText(page, '#said');
  assert.match(said, /Block #1 is freed\./);
  assert.match(said, /`left` now points at freed block #1 \(at `\[0\]`\)/);
  await page.keyboard.press('ArrowRight');
  said = await writtenText(page, '#said');
  assert.match(said, /Block #2 is deleted\./);
  assert.match(said, /`kept` now points at deleted block #2/);
  const seen = await page.evaluate(() => ({
    ghosts: Object.fromEntries([...document.querySelectorAll('#drawing g.freed')]
      .map((g) => [g.dataset.freed, g.querySelector('text.freed-text').textContent])),
    headings: document.querySelector('#drawing').textContent,
    legend: document.querySelector('#drawing ~ .legend').textContent,
  }));
  assert.deepEqual(seen.ghosts, { b1: 'freed', b2: 'deleted' });
  assert.ok(seen.headings.includes('Deleted or freed blocks that pointers still point at'), seen.headings);
  assert.ok(seen.legend.includes('deleted or freed'), seen.legend);
  assert.deepEqual(await page.locator('.made-call code').allTextContents(), ['new', 'malloc']);
  assert.deepEqual(await page.locator('.release-call code').allTextContents(), ['delete', 'free']);
});

test('the last step of a run that stopped or leaked says so in the step\'s sentence, a clean end does not', async (t) => {
  // caught.cpp ends with exit status 0: its sentence ends as any other step's.
  // exit_leak.cpp also ends with 0, but nothing deletes its list's nodes.
  const leak = 'The program ends without deleting blocks #1 and #2: a memory leak.';
  for (const [name, says] of [['stops', /Line 27 reads `id` through `none`, which is null\. The program is stopped there\.$/],
    ['caught', /Line \d+ is next\.$/], ['exit_leak', /Line \d+ is next\. The program ends without deleting blocks #1 and #2: a memory leak\.$/]]) {
    const raw = fixture(name + '.json');
    const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#' + name + '/' + (expanded(raw).steps.length - 1),
      { width: 390, height: 844 });
    // Reached by a step and by a jump, each of which writes the sentence its own way.
    await page.keyboard.press('ArrowRight');
    assert.match(await writtenText(page, '#said'), says, name);
    await page.keyboard.press('Home');
    await page.keyboard.press('End');
    assert.match(await writtenText(page, '#said'), says, name);
    // The names a sentence quotes are code, not backticks: at the top and in the end's note.
    if (name === 'stops') {
      for (const where of ['#said', '#end .end-what']) {
        assert.deepEqual(await page.locator(where + ' code').allTextContents(), ['id', 'none'], where);
        assert.ok(!(await page.locator(where).textContent()).includes('`'), where);
      }
    }
    // The note under the output says it too, marked as a fault, and only there.
    const note = await page.locator('#end .end-what').textContent();
    assert.equal(note.includes(leak), name === 'exit_leak', note);
    assert.equal((await page.locator('#end').getAttribute('class')).split(' ').includes('leak'), name === 'exit_leak');
  }
});

// tests/viewer/fixtures/unset.cpp, traced: a local and a block's field never
// given a value, and a line that reads the local.
test('a value never given one is ? with a title saying so, and a line that reads one is warned of', async (t) => {
  const raw = fixture('unset.json');
  const steps = expanded(raw).steps;
  const reads = steps.findIndex((s) => s.never_set);
  assert.ok(reads > 0);
  const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#unset/' + reads);
  await page.keyboard.press('ArrowRight');
  const shown = () => page.evaluate(() => {
    const title = (text) => (text && text.querySelector('title') ? text.querySelector('title').textContent : null);
    const sum = document.querySelector('#drawing [data-var$="sum"] text.value');
    const block = [...document.querySelectorAll('#drawing g.block g.cell')]
      .map((cell) => [cell.dataset.field, cell.querySelector('text.value')]);
    return {
      sum: sum ? [sum.firstChild.textContent, title(sum)] : null,
      fields: Object.fromEntries(block.map(([field, text]) => [field, [text.firstChild.textContent, title(text)]])),
    };
  });
  const unset = ['?', '? never given a value'];
  assert.deepEqual(await shown(), { sum: unset, fields: { count: ['3', null], total: unset } });
  const said = await writtenText(page, '#said');
  assert.ok(said.includes(steps[reads].never_set.message), said);
  assert.ok((await page.locator('#said code').allTextContents()).includes('sum'));
  // Once the line has written it, it is a value as any other, and no warning.
  await page.keyboard.press('ArrowRight');
  const after = await shown();
  assert.equal(after.sum[0], String(steps[reads + 1].frames[0].locals.sum));
  assert.equal(after.sum[1], null);
  assert.ok(!(await writtenText(page, '#said')).includes('never given'));
});

test('lost blocks that are no structure wrap in rows inside the pane, a long run folded into one box that opens', async (t) => {
  const raw = fixture('stops.json');
  const steps = expanded(raw).steps;
  const last = steps[steps.length - 1];
  const lost = Object.keys(last.heap).filter((id) => last.heap[id].lost);
  assert.ok(lost.length >= 12, 'lost blocks: ' + lost.length);
  const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#stops/' + steps.length, { width: 1280, height: 900 });
  const inPane = () => page.evaluate(() => {
    const pane = document.getElementById('drawing').getBoundingClientRect();
    return [...document.querySelectorAll('#drawing g.block.lost, #drawing g.more-blocks')].map((g) => {
      const r = g.getBoundingClientRect();
      return { id: g.dataset.block || g.dataset.more, inside: r.top >= pane.top && r.bottom <= pane.bottom && r.right <= pane.right };
    });
  });
  const folded = await inPane();
  assert.ok(folded.length < lost.length, 'a long run folds: ' + folded.length);
  assert.deepEqual(folded.filter((b) => !b.inside), [], 'every lost block and the box for the rest in the pane at 1280 x 900');
  await page.click('#drawing g.more-blocks [data-expand]');
  const opened = await readPage(page);
  assert.deepEqual(Object.keys(opened.blocks).filter((id) => opened.blocks[id].lost).sort(), lost.sort());
  const rows = new Set(lost.map((id) => opened.blocks[id].y));
  assert.ok(rows.size >= 2 && rows.size <= 4, 'rows of lost blocks: ' + rows.size);
});

// tests/viewer/fixtures/caught.cpp, traced: an exception with a long message caught in main.
test('a caught exception\'s message is drawn whole when the frame has room', async (t) => {
  const raw = fixture('caught.json');
  const at = expanded(raw).steps.findIndex((s) => s.frames[0].locals.e) + 1;
  const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#caught/' + at);
  const texts = await page.evaluate(() => [...document.querySelectorAll('#drawing g.frame text')].map((e) => e.textContent));
  assert.ok(texts.includes('invalid_argument: "divide by zero: the divisor must not be 0"'), JSON.stringify(texts));
  assert.deepEqual((await readPage(page)).crossed, []);
});

// tests/viewer/fixtures/middle.cpp, traced: 25 inserted after 20 in a list
// of 10 to 60 (no room left of it), then 40 unlinked and deleted.
test('a block inserted or removed in the middle of a list moves as few blocks as it can, and the sentence says which moved', async (t) => {
  const raw = fixture('middle.json');
  const steps = expanded(raw).steps;
  const linked = (s, from, to) => s.heap[from] && s.heap[from].fields.next && s.heap[from].fields.next.ref === to;
  // The steps that link 25 in (b2 -> b7) and that unlink 40 (b3 -> b5).
  const insert = steps.findIndex((s, i) => i > 0 && linked(s, 'b2', 'b7') && !linked(steps[i - 1], 'b2', 'b7'));
  const unlink = steps.findIndex((s, i) => i > 0 && linked(s, 'b3', 'b5') && !linked(steps[i - 1], 'b3', 'b5'));
  const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#middle/' + insert);
  const moved = (before, after) => Object.keys(after.blocks).filter((id) => before.blocks[id] &&
    (before.blocks[id].x !== after.blocks[id].x || before.blocks[id].y !== after.blocks[id].y)).sort();
  let before = await readPage(page);
  await page.keyboard.press('ArrowRight');
  let after = await readPage(page);
  // Nothing is left of 10: the four after 25 make room, and 25 comes up into the row.
  assert.deepEqual(moved(before, after), ['b3', 'b4', 'b5', 'b6', 'b7']);
  assert.match(after.said, /Blocks #3, #4, #5 and #6 move right in the drawing\. Block #7 moves up in the drawing\./);
  await page.evaluate((n) => window.stepperPage.show('middle', n), unlink);
  before = await readPage(page);
  await page.keyboard.press('ArrowRight');
  after = await readPage(page);
  // 40 leaves the row; 50 and 60 stay where they were, and stay after 40 is deleted.
  assert.deepEqual(moved(before, after), ['b4']);
  assert.match(after.said, /Block #4 moves down in the drawing\./);
  assert.ok(!/move (right|left)/.test(after.said), after.said);
  await page.keyboard.press('ArrowRight');
  const deleted = await readPage(page);
  assert.deepEqual(moved(after, deleted), []);
  assert.ok(!/moves? /.test(deleted.said), deleted.said);
});

// tests/viewer/fixtures/buckets.cpp, traced: a global table of twelve
// buckets and an array of counts, filled by a call.
test('long globals fold so that the running frame is in view, their arrows kept, and open when asked', async (t) => {
  const raw = fixture('buckets.json');
  const steps = expanded(raw).steps;
  const at = steps.findIndex((s) => s.frames.length === 2 && Object.keys(s.heap).length >= 12) + 1;
  const page = await openPage(t, pathToFileURL(writeStandalone(t, raw)).href + '#buckets/' + at, { width: 1280, height: 900 });
  const seen = () => page.evaluate(() => {
    const drawing = document.getElementById('drawing');
    const pane = drawing.getBoundingClientRect();
    const frame = document.querySelector('#drawing g.frame.active .frame-box').getBoundingClientRect();
    return {
      globals: document.querySelector('#drawing g.globals .frame-box').getBoundingClientRect().height,
      inView: frame.top >= pane.top && frame.bottom <= pane.bottom,
      slots: [...document.querySelectorAll('#drawing g.globals g.var')].map((g) => g.dataset.var).filter((v) => /table\[\d+\]$/.test(v)).length,
    };
  });
  const folded = await seen();
  assert.ok(folded.inView, 'the running frame in view');
  // Folded to about half a pane at 1280 x 900; whole, the twelve chains' slots take over 1200 pixels.
  assert.ok(folded.globals <= 480 && folded.slots < 12, JSON.stringify(folded));
  // Every block is still reached by an arrow, from a slot or from the row that folds the rest.
  const shown = await readPage(page);
  const reached = new Set(shown.arrows.map((a) => a.to));
  assert.deepEqual(Object.keys(shown.blocks).filter((id) => !reached.has(id)), []);
  assert.deepEqual(shown.crossed, []);
  await page.click('#drawing g.globals [data-expand="global"]');
  assert.equal((await seen()).slots, 12);
  await page.click('#drawing g.globals [data-expand="global"]');
  assert.equal((await seen()).slots, folded.slots);
});
