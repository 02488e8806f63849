// The step-through page: plays the traces in `stepperTraces` one step at a time.
//
// Every text that comes from a program (its source, its output, its values)
// goes into the page through textContent, never as markup, so a program can
// never inject anything into the page.
'use strict';

(function () {
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const traces = typeof stepperTraces === 'undefined' ? [] : stepperTraces;
  const Layout = window.StepperLayout;

  const el = {
    programs: document.getElementById('programs'),
    sourceName: document.getElementById('source-name'),
    source: document.getElementById('source'),
    drawing: document.getElementById('drawing'),
    returned: document.getElementById('returned'),
    output: document.getElementById('output'),
    end: document.getElementById('end'),
    first: document.getElementById('first'),
    back: document.getElementById('back'),
    forward: document.getElementById('forward'),
    last: document.getElementById('last'),
    over: document.getElementById('over'),
    out: document.getElementById('out'),
    slider: document.getElementById('slider'),
    position: document.getElementById('position'),
    said: document.getElementById('said'),
    howto: document.getElementById('howto'),
    theme: document.getElementById('theme'),
    zoomIn: document.getElementById('zoom-in'),
    zoomOut: document.getElementById('zoom-out'),
    zoomFit: document.getElementById('zoom-fit'),
  };

  // What is shown: which trace, which step (0-based), and what the source
  // view has marked, so the next step can unmark just those lines.
  const state = {
    programIndex: -1,
    stepIndex: 0,
    lineElements: [],
    markedLines: [],
    expanded: new Set(),
    framesWidth: 0,
    zoom: 1,
    scene: null,
    lostBefore: new Set(),
    lastRenderMs: 0,
  };

  function trace() {
    return traces[state.programIndex];
  }

  // The one way to a step's data: the step as the trace format describes it.
  function stepAt(t, i) {
    return t.steps[i];
  }

  function stepCount(t) {
    return t.steps.length;
  }

  function same(a, b) {
    return JSON.stringify(a) === JSON.stringify(b);
  }

  // Remembered across visits where the browser allows it.
  function remembered(key) {
    try {
      return window.localStorage.getItem(key);
    } catch {
      return null;
    }
  }

  function remember(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch {
      // A browser that keeps nothing for file:// pages: the page works without it.
    }
  }


  function buildSource() {
    const t = trace();
    el.sourceName.textContent = t.source || t.program;
    el.source.replaceChildren();
    state.lineElements = [];
    state.markedLines = [];
    const lines = String(t.code || '').split('\n');
    if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
    lines.forEach((text, i) => {
      const line = document.createElement('div');
      line.className = 'line';
      const number = document.createElement('span');
      number.className = 'num';
      number.textContent = String(i + 1);
      const mark = document.createElement('span');
      mark.className = 'mark';
      const code = document.createElement('span');
      code.className = 'code';
      code.textContent = text;
      line.append(number, mark, code);
      el.source.append(line);
      state.lineElements.push(line);
    });
  }

  function markLine(lineNumber, mark) {
    const line = state.lineElements[lineNumber - 1];
    if (!line) return;
    line.classList.add(mark);
    state.markedLines.push([line, mark]);
  }

  function renderSource(step, nextStep, end) {
    for (const [line, mark] of state.markedLines) line.classList.remove(mark);
    state.markedLines = [];
    step.frames.slice(0, -1).forEach((frame) => markLine(frame.line, 'waiting'));
    markLine(step.line, 'current');
    if (nextStep) markLine(nextStep.line, 'next');
    if (end && end.kind === 'signal' && typeof end.line === 'number') markLine(end.line, 'crash');
    scrollIntoView(state.lineElements[step.line - 1]);
  }

  // Keeps the current line in sight, scrolling only the source box.
  function scrollIntoView(line) {
    if (!line) return;
    const box = el.source;
    const top = line.offsetTop;
    const margin = 2 * line.offsetHeight;
    if (top < box.scrollTop + margin || top + line.offsetHeight > box.scrollTop + box.clientHeight - margin) {
      box.scrollTop = Math.max(0, top - Math.round(box.clientHeight / 3));
    }
  }


  // The output so far, character for character. What this step added is
  // marked as new, and blanks at the end of a line get a visible background.
  function renderOutput(text, previousText) {
    const newFrom = text.startsWith(previousText) ? previousText.length : 0;
    const cuts = new Set([0, newFrom, text.length]);
    const blanks = [];
    for (const match of text.matchAll(/[ \t]+(?=\n|$)/g)) {
      blanks.push([match.index, match.index + match[0].length]);
      cuts.add(match.index);
      cuts.add(match.index + match[0].length);
    }
    const points = [...cuts].sort((a, b) => a - b);
    const pieces = [];
    for (let i = 0; i + 1 < points.length; i++) {
      const [from, to] = [points[i], points[i + 1]];
      if (from === to) continue;
      const classes = [];
      if (from >= newFrom) classes.push('new');
      if (blanks.some(([start, stop]) => from >= start && to <= stop)) classes.push('blank');
      if (classes.length === 0) {
        pieces.push(document.createTextNode(text.slice(from, to)));
        continue;
      }
      const span = document.createElement('span');
      span.className = classes.join(' ');
      span.textContent = text.slice(from, to);
      pieces.push(span);
    }
    el.output.replaceChildren(...pieces);
    el.output.scrollTop = el.output.scrollHeight;
  }


  // ---- The drawing: frames and heap, laid out by layout.js ----------------

  function svg(name, attributes, parent) {
    const node = document.createElementNS(SVG_NS, name);
    for (const key in attributes) node.setAttribute(key, String(attributes[key]));
    if (parent) parent.append(node);
    return node;
  }

  function round(n) {
    return Math.round(n * 10) / 10;
  }

  function svgText(parent, x, y, text, className, anchor) {
    const node = svg('text', { x: round(x), y: round(y), class: className }, parent);
    if (anchor) node.setAttribute('text-anchor', anchor);
    node.textContent = text;
    return node;
  }

  const ARROW_KINDS = ['link', 'main', 'call', 'dangling'];

  // Arrowheads, and the patterns that tell lost and deleted blocks apart
  // without colour.
  function defs(root) {
    const d = svg('defs', {}, root);
    for (const name of ARROW_KINDS) {
      const marker = svg('marker', {
        id: 'arrow-' + name, viewBox: '0 0 10 10', refX: 9, refY: 5,
        markerWidth: 7, markerHeight: 7, orient: 'auto-start-reverse', class: 'arrowhead ' + name,
      }, d);
      svg('path', { d: 'M0,1 L10,5 L0,9 z' }, marker);
    }
    const hatch = svg('pattern', { id: 'hatch-lost', width: 8, height: 8, patternUnits: 'userSpaceOnUse',
      patternTransform: 'rotate(45)' }, d);
    svg('rect', { width: 8, height: 8, class: 'hatch-ground lost' }, hatch);
    svg('line', { x1: 0, y1: 0, x2: 0, y2: 8, class: 'hatch-line lost' }, hatch);
    const cross = svg('pattern', { id: 'hatch-deleted', width: 10, height: 10, patternUnits: 'userSpaceOnUse' }, d);
    svg('rect', { width: 10, height: 10, class: 'hatch-ground deleted' }, cross);
    svg('path', { d: 'M0,0 L10,10 M10,0 L0,10', class: 'hatch-line deleted' }, cross);
  }

  // A path through the points, its corners rounded.
  function roundedPath(points) {
    const kept = points.filter((p, i) => i === 0 || p[0] !== points[i - 1][0] || p[1] !== points[i - 1][1]);
    let d = 'M' + round(kept[0][0]) + ',' + round(kept[0][1]);
    for (let i = 1; i < kept.length - 1; i++) {
      const [px, py] = kept[i - 1];
      const [cx, cy] = kept[i];
      const [nx, ny] = kept[i + 1];
      const before = Math.hypot(cx - px, cy - py);
      const after = Math.hypot(nx - cx, ny - cy);
      const r = Math.min(6, before / 2, after / 2);
      d += ' L' + round(cx - (cx - px) / before * r) + ',' + round(cy - (cy - py) / before * r) +
        ' Q' + round(cx) + ',' + round(cy) + ' ' + round(cx + (nx - cx) / after * r) + ',' + round(cy + (ny - cy) / after * r);
    }
    const [lx, ly] = kept[kept.length - 1];
    return d + ' L' + round(lx) + ',' + round(ly);
  }

  // A "61 × NULL" or "… 40 more" that opens (or closes) when clicked.
  function expander(parent, x, y, text, key, anchor) {
    const node = svgText(parent, x, y, text, 'expand', anchor);
    node.setAttribute('data-expand', key);
    node.setAttribute('role', 'button');
    node.setAttribute('tabindex', '0');
    node.setAttribute('aria-label', (state.expanded.has(key) ? 'Show fewer: ' : 'Show all: ') + text);
    return node;
  }

  function drawFrame(root, f) {
    const S = Layout.SIZE;
    const g = svg('g', { class: 'frame' + (f.active ? ' active' : '') + (f.key === 'global' ? ' globals' : ''),
      'data-frame': f.key, role: 'group', 'aria-label': f.title + (f.where ? ', ' + f.where : '') }, root);
    svg('rect', { x: f.x, y: f.y, width: f.w, height: f.h, rx: 4, class: 'frame-box' }, g);
    svgText(g, f.x + 8, f.y + 14, f.title, 'fn');
    if (f.where) svgText(g, f.x + f.w - 8, f.y + 14, f.where, 'at', 'end');
    svg('line', { x1: f.x, y1: f.y + S.title, x2: f.x + f.w, y2: f.y + S.title, class: 'frame-rule' }, g);
    if (f.none) svgText(g, f.x + 8, f.y + S.title + 16, 'no variables', 'none');
    const valueX = f.x + 16 + f.nameW;
    for (const row of f.rows) {
      const y = f.y + row.y;
      const rg = svg('g', { class: 'var ' + row.kind + (row.changed ? ' changed' : ''), 'data-var': row.key || '' }, g);
      if (row.changed) svg('rect', { x: f.x + 2, y: y + 1, width: f.w - 4, height: S.row - 2, rx: 2, class: 'changed-bg' }, rg);
      svgText(rg, f.x + 8 + row.depth * 12, y + 15, row.name, 'name');
      if (row.kind === 'pointer') {
        const kind = row.pointer === 'dangling' ? 'dangling' : 'link';
        svg('circle', { cx: round(row.dot[0]), cy: round(row.dot[1]), r: 3, class: 'dot ' + kind }, rg);
      } else if (row.kind === 'text' || row.kind === 'nullrun') {
        const text = row.kind === 'nullrun' ? expander(rg, valueX, y + 15, row.text, row.expand)
          : svgText(rg, valueX, y + 15, row.pointer === 'null' ? 'NULL' : row.text, 'value' + (row.pointer ? ' v-' + row.pointer : ''));
        if (row.full && row.full !== row.text) svg('title', {}, text).textContent = row.full;
      } else if (row.kind === 'cells') {
        drawCells(rg, f.x + 8 + row.depth * 12, f.y + row.y0, row);
      } else if (row.kind === 'grid') {
        drawGrid(rg, f.x + 8 + row.depth * 12, f.y + row.y0, row);
      } else if (row.kind === 'table') {
        drawTable(rg, f.x + 8 + row.depth * 12, f.y + row.y0, row);
      }
    }
  }

  function drawCells(g, x, y, row) {
    const S = Layout.SIZE;
    for (const cell of row.cells) {
      const cy = y + cell.line * (S.row + 12);
      svgText(g, x + cell.x + cell.w / 2, cy + 10, String(cell.index), 'index', 'middle');
      svg('rect', { x: round(x + cell.x), y: cy + 12, width: round(cell.w), height: S.row, class: 'cell-box' }, g);
      svgText(g, x + cell.x + cell.w / 2, cy + 12 + 15, cell.text, 'value', 'middle');
    }
    const extra = row.more || row.less;
    if (extra) expander(g, x, y + row.lines * (S.row + 12) + 16, extra.text, extra.expand);
  }

  function drawGrid(g, x, y, row) {
    const S = Layout.SIZE;
    row.texts[0].forEach((_, c) => svgText(g, x + row.indexW + c * row.cellW + row.cellW / 2, y + 10, String(c), 'index', 'middle'));
    row.texts.forEach((line, r) => {
      const cy = y + 14 + r * S.row;
      svgText(g, x, cy + 15, '[' + r + ']', 'index');
      line.forEach((text, c) => {
        svg('rect', { x: round(x + row.indexW + c * row.cellW), y: cy, width: round(row.cellW), height: S.row, class: 'cell-box' }, g);
        svgText(g, x + row.indexW + c * row.cellW + row.cellW / 2, cy + 15, text, 'value', 'middle');
      });
    });
    if (row.more) expander(g, x, y + 14 + row.texts.length * S.row + 15, row.more.text, row.more.expand);
  }

  function drawTable(g, x, y, row) {
    const S = Layout.SIZE;
    let cx = x;
    row.fields.forEach((field, c) => {
      svgText(g, cx + row.widths[c] / 2, y + 11, field, 'index', 'middle');
      row.texts.forEach((line, r) => {
        const cy = y + 14 + r * S.row;
        svg('rect', { x: round(cx), y: cy, width: round(row.widths[c]), height: S.row, class: 'cell-box' }, g);
        svgText(g, cx + row.widths[c] / 2, cy + 15, line[c], 'value', 'middle');
      });
      cx += row.widths[c];
    });
    if (row.more) expander(g, x, y + 14 + row.texts.length * S.row + 15, row.more.text, row.more.expand);
  }

  function drawBlock(root, box) {
    const S = Layout.SIZE;
    if (box.ghost) {
      const g = svg('g', { class: 'freed', 'data-freed': box.id }, root);
      svg('rect', { x: round(box.x), y: round(box.y + S.header), width: box.w, height: S.cell, rx: 3, class: 'freed-box' }, g);
      svgText(g, box.x, box.y + 11, Layout.blockName(box.id), 'block-name');
      svgText(g, box.x + box.w / 2, box.y + S.header + S.cell / 2 + 4, 'deleted', 'freed-text', 'middle');
      return;
    }
    const g = svg('g', { class: 'block' + (box.isNew ? ' new' : '') + (box.lost ? ' lost' : ''), 'data-block': box.id }, root);
    // New is also told by a thick border, lost by a hatching and its heading.
    svg('title', {}, g).textContent = Layout.blockName(box.id) + ': ' + (box.block.type || 'a block of unknown type') +
      (box.isNew ? ', new in this step' : '') + (box.lost ? ', lost: nothing points to it' : '');
    svgText(g, box.x, box.y + 11, Layout.blockName(box.id) + ' ' + (box.block.type || ''), 'block-name');
    for (const cell of box.cells) {
      const x = box.x + cell.x;
      const y = box.y + cell.y;
      const cg = svg('g', { class: 'cell ' + cell.kind + (cell.changed ? ' changed' : ''), 'data-field': cell.name }, g);
      svg('rect', { x: round(x), y: round(y), width: round(cell.w), height: round(cell.h), class: 'cell-box' }, cg);
      if (box.vertical) {
        svgText(cg, x + 5, y + cell.h / 2 + 4, cell.name, 'field-name');
      } else {
        svgText(cg, x + cell.w / 2, y + 10, cell.name, 'field-name', 'middle');
      }
      const vx = box.vertical ? x + cell.nameW + 12 : x + cell.w / 2;
      const vy = box.vertical ? y + cell.h / 2 + 4 : y + 27;
      const anchor = box.vertical ? null : 'middle';
      if (cell.kind === 'value') {
        const text = svgText(cg, vx, vy, cell.text, 'value', anchor);
        if (cell.full && cell.full !== cell.text) svg('title', {}, text).textContent = cell.full;
      } else if (cell.kind === 'nullrun' || cell.kind === 'more') {
        if (cell.expand) expander(cg, vx, vy, cell.text, cell.expand, anchor);
        else svgText(cg, vx, vy, cell.text, 'value', anchor);
      } else if (cell.pointer === 'null') {
        svgText(cg, vx, vy - 1, 'NULL', 'null-in-cell', anchor);
      } else if (cell.dot) {
        svg('circle', { cx: round(cell.dot[0]), cy: round(cell.dot[1]), r: 3,
          class: 'dot ' + (cell.pointer === 'dangling' ? 'dangling' : 'link') }, cg);
      }
    }
    if (box.lost) svg('rect', { x: round(box.x), y: round(box.y + S.header), width: round(box.w), height: round(box.h - S.header),
      class: 'lost-hatch' }, g);
  }

  function renderDrawing(step, previousStep) {
    const scene = Layout.layoutStep(step, previousStep, { expanded: state.expanded, framesWidth: state.framesWidth });
    state.scene = scene;
    const root = svg('svg', { xmlns: SVG_NS, role: 'group', 'aria-label': 'Memory: the call stack on the left, the heap on the right' });
    defs(root);
    for (const f of scene.frames) drawFrame(root, f);
    for (const h of scene.headings) svgText(root, h.x, h.y, h.text, 'row-heading ' + h.kind);
    for (const box of scene.blocks) drawBlock(root, box);
    const arrows = svg('g', { class: 'arrows' }, root);
    for (const a of scene.arrows) {
      const path = svg('path', { d: roundedPath(a.points), class: 'arrow ' + a.kind, 'marker-end': 'url(#arrow-' + a.kind + ')',
        'data-from': a.from, 'data-to': a.to }, arrows);
      if (a.cell !== undefined) path.setAttribute('data-cell', a.cell);
    }
    if (scene.frames.length === 0 && scene.blocks.length === 0) svgText(root, 12, 20, 'Nothing to draw yet.', 'empty');
    root.setAttribute('viewBox', '0 0 ' + scene.width + ' ' + scene.height);
    root.setAttribute('width', round(scene.width * state.zoom));
    root.setAttribute('height', round(scene.height * state.zoom));
    el.drawing.replaceChildren(root);

    if (step.returned) {
      el.returned.hidden = false;
      el.returned.textContent =
        step.returned.function + ' returned ' + Layout.valueText(step.returned.value, step.frames);
    } else {
      el.returned.hidden = true;
      el.returned.textContent = '';
    }
  }

  // ---- What a step changed, in words, for the live region ----------------

  function pointerWords(value) {
    switch (Layout.pointerKind(value)) {
      case 'null':
        return 'is now NULL';
      case 'ref':
        return 'now points at block ' + Layout.blockName(value.ref);
      case 'dangling':
        return 'now points at deleted block ' + Layout.blockName(value.dangling) + ' (a dangling pointer)';
      default:
        return 'is now ' + Layout.valueText(value, null);
    }
  }

  function changedVariables(locals, before, prefix, said) {
    for (const name of Object.keys(locals || {})) {
      const value = locals[name];
      const old = before ? before[name] : undefined;
      if (same(value, old)) continue;
      const full = prefix + name;
      if (value !== null && typeof value === 'object' && !Array.isArray(value) && !Layout.pointerKind(value) &&
          old !== null && typeof old === 'object' && old !== undefined) {
        changedVariables(value, old, full + '.', said);
      } else {
        said.push('`' + full + '` ' + pointerWords(value) + '.');
      }
    }
  }

  function stepSentence(step, previousStep, index, count) {
    const said = [];
    if (!previousStep) {
      said.push('Step ' + (index + 1) + ' of ' + count + '. Line ' + step.line + ' is next.');
      return said.join(' ');
    }
    said.push('Line ' + previousStep.line + ' runs.');
    const depthNow = step.frames.length;
    const depthBefore = previousStep.frames.length;
    if (depthNow > depthBefore) said.push('It calls ' + step.frames[depthNow - 1].function + '.');
    if (step.returned) {
      said.push(step.returned.function + ' returns ' + Layout.valueText(step.returned.value, step.frames) + '.');
    } else if (depthNow < depthBefore) {
      said.push(previousStep.frames[depthBefore - 1].function + ' returns.');
    }
    const changes = [];
    // The running function's variables first, then its callers'.
    for (let f = depthNow - 1; f >= 0; f--) {
      const before = previousStep.frames[f];
      if (before && before.function === step.frames[f].function) changedVariables(step.frames[f].locals, before.locals, '', changes);
    }
    if (step.globals) changedVariables(step.globals, previousStep.globals || {}, '', changes);
    const heap = step.heap || {};
    const before = previousStep.heap || {};
    for (const id of Object.keys(heap)) {
      if (!(id in before)) changes.push('New block ' + Layout.blockName(id) + (heap[id].type ? ' (' + heap[id].type + ')' : '') + '.');
    }
    for (const id of Object.keys(before)) if (!(id in heap)) changes.push('Block ' + Layout.blockName(id) + ' is deleted.');
    const lostNow = state.scene ? state.scene.blocks.filter((b) => b.lost).map((b) => b.id) : [];
    for (const id of lostNow) if (!state.lostBefore.has(id)) changes.push('Block ' + Layout.blockName(id) + ' is lost: nothing points to it.');
    said.push(...changes.slice(0, 4));
    if (changes.length > 4) said.push('And ' + (changes.length - 4) + ' more changes.');
    said.push('Line ' + step.line + ' is next.');
    return said.join(' ');
  }

  // Shown on the last step, so it says what happens next: the step itself
  // has not run yet.
  function endText(end) {
    if (!end) return '';
    if (end.kind === 'exit') return 'After this step the program ends, with exit status ' + end.status + '.';
    if (end.kind === 'signal') {
      return (typeof end.line === 'number' ? 'In line ' + end.line : 'After this step') + ' the program crashes: ' +
        (end.description || end.signal) + ' (' + end.signal + ').';
    }
    if (end.kind === 'limit') return end.message || 'The tracer stopped after ' + end.steps + ' steps.';
    return 'After this step the program ends: ' + JSON.stringify(end);
  }

  // On the last step: how the run ended, what it printed after the last
  // step (if anything), and what it wrote to its standard error.
  function renderEnd(end, isLast, stdoutSoFar) {
    el.end.hidden = !isLast;
    el.end.className = 'end' + (isLast && end ? ' ' + end.kind : '');
    if (!isLast) {
      el.end.replaceChildren();
      return;
    }
    const what = document.createElement('p');
    what.className = 'end-what';
    what.textContent = endText(end);
    const parts = [what];
    const addText = (title, text) => {
      const heading = document.createElement('p');
      heading.textContent = title;
      const body = document.createElement('pre');
      body.textContent = text;
      parts.push(heading, body);
    };
    const finalStdout = end && typeof end.stdout === 'string' ? end.stdout : stdoutSoFar;
    if (finalStdout.startsWith(stdoutSoFar)) {
      if (finalStdout !== stdoutSoFar) addText('After this step it prints:', finalStdout.slice(stdoutSoFar.length));
    } else {
      addText('Its whole output:', finalStdout);
    }
    if (end && typeof end.stderr === 'string' && end.stderr !== '') addText('On its standard error:', end.stderr);
    el.end.replaceChildren(...parts);
  }


  function depth(i) {
    return stepAt(trace(), i).frames.length;
  }

  // The next step whose call stack is at most `limit` deep; where there is
  // none (the current frame has no caller left to return to, as at main's
  // closing brace while the destructors run), the last step.
  function nextWithin(from, limit) {
    const t = trace();
    const count = stepCount(t);
    for (let i = from + 1; i < count; i++) {
      if (stepAt(t, i).frames.length <= limit) return i;
    }
    return from < count - 1 ? count - 1 : -1;
  }

  function stepOver() {
    return nextWithin(state.stepIndex, depth(state.stepIndex));
  }

  function stepOut() {
    return nextWithin(state.stepIndex, depth(state.stepIndex) - 1);
  }

  function render(said) {
    const started = performance.now();
    const t = trace();
    const count = stepCount(t);
    const i = state.stepIndex;
    const step = stepAt(t, i);
    const previousStep = i > 0 ? stepAt(t, i - 1) : null;
    const isLast = i === count - 1;

    renderSource(step, i + 1 < count ? stepAt(t, i + 1) : null, isLast ? t.end : null);
    // Before the output, which scrolls to its end in the room the end note leaves it.
    renderEnd(t.end, isLast, step.stdout || '');
    renderOutput(step.stdout || '', previousStep ? previousStep.stdout || '' : '');
    state.lostBefore = previousStep ? Layout.lostBlocks(previousStep) : new Set();
    renderDrawing(step, previousStep);
    if (said) el.said.textContent = stepSentence(step, said === 'next' ? previousStep : null, i, count);

    el.first.disabled = i === 0;
    el.back.disabled = i === 0;
    el.forward.disabled = isLast;
    el.last.disabled = isLast;
    el.over.disabled = isLast;
    el.out.disabled = isLast;
    el.slider.max = String(count);
    el.slider.value = String(i + 1);
    el.position.textContent = 'Step ' + (i + 1) + ' of ' + count;
    for (const button of el.programs.children) {
      button.setAttribute('aria-pressed', String(button.dataset.index === String(state.programIndex)));
    }
    state.lastRenderMs = performance.now() - started;
  }

  function updateAddress() {
    const hash = '#' + encodeURIComponent(trace().program) + '/' + (state.stepIndex + 1);
    if (location.hash === hash) return;
    try {
      history.replaceState(null, '', hash);
    } catch {
      // Some browsers refuse to rewrite a file:// address; the page works without it.
    }
  }

  function show(programIndex, stepIndex) {
    if (programIndex !== state.programIndex) {
      state.programIndex = programIndex;
      state.expanded = new Set();
      // The widest frames' column of the run, so that the heap keeps its place.
      const t = trace();
      let widest = 0;
      for (let i = 0; i < stepCount(t); i++) widest = Math.max(widest, Layout.framesWidth(stepAt(t, i)));
      state.framesWidth = Math.min(widest, 420);
      buildSource();
    }
    const before = state.stepIndex;
    state.stepIndex = Math.max(0, Math.min(stepIndex, stepCount(trace()) - 1));
    render(state.stepIndex === before + 1 ? 'next' : 'jump');
    updateAddress();
  }

  function go(stepIndex) {
    if (stepIndex >= 0) show(state.programIndex, stepIndex);
  }

  // "#nodechain/57" names a program and a step counted from 1; anything else
  // opens the first step of the first program.
  function fromAddress() {
    const match = /^#([^/]+)\/([1-9][0-9]*)$/.exec(location.hash);
    if (match) {
      let name = '';
      try {
        name = decodeURIComponent(match[1]);
      } catch {
        name = '';
      }
      const index = traces.findIndex((t) => t.program === name);
      const step = Number(match[2]) - 1;
      if (index >= 0 && step < stepCount(traces[index])) {
        show(index, step);
        return;
      }
    }
    show(0, 0);
  }

  function buildChooser() {
    el.programs.replaceChildren(...traces.map((t, index) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = t.program;
      button.dataset.index = String(index);
      button.addEventListener('click', () => show(index, 0));
      return button;
    }));
  }

  // The theme: the system's, until the switch picks the other one.
  function applyTheme(theme) {
    if (theme === 'dark' || theme === 'light') document.documentElement.dataset.theme = theme;
    else delete document.documentElement.dataset.theme;
    const dark = theme === 'dark' || (theme !== 'light' && window.matchMedia &&
      window.matchMedia('(prefers-color-scheme: dark)').matches);
    el.theme.setAttribute('aria-pressed', String(dark));
  }

  function setZoom(zoom) {
    state.zoom = Math.max(0.25, Math.min(3, zoom));
    const root = el.drawing.firstElementChild;
    if (root && state.scene) {
      root.setAttribute('width', round(state.scene.width * state.zoom));
      root.setAttribute('height', round(state.scene.height * state.zoom));
    }
  }

  function toggleExpand(key) {
    if (state.expanded.has(key)) state.expanded.delete(key);
    else state.expanded.add(key);
    render(null);
    // The focus stays with the value just opened or folded.
    const again = el.drawing.querySelector('[data-expand="' + CSS.escape(key) + '"]');
    if (again) again.focus();
  }

  function start() {
    applyTheme(remembered('stepper.theme'));
    el.theme.addEventListener('click', () => {
      const theme = el.theme.getAttribute('aria-pressed') === 'true' ? 'light' : 'dark';
      remember('stepper.theme', theme);
      applyTheme(theme);
    });
    // "How to read this page" is open until it has been read and folded once.
    if (remembered('stepper.howto') === 'folded') el.howto.open = false;
    el.howto.addEventListener('toggle', () => {
      if (!el.howto.open) remember('stepper.howto', 'folded');
    });
    const usable = traces.every((t) => t && Array.isArray(t.steps) && t.steps.length > 0);
    if (traces.length === 0 || !usable) {
      el.said.textContent = 'No trace to show. Write the traces with tracer/trace.py, then their scripts with tracer/page.py scripts.';
      for (const control of [el.first, el.back, el.forward, el.last, el.over, el.out, el.slider]) control.disabled = true;
      return;
    }
    buildChooser();
    el.first.addEventListener('click', () => go(0));
    el.back.addEventListener('click', () => go(state.stepIndex - 1));
    el.forward.addEventListener('click', () => go(state.stepIndex + 1));
    el.last.addEventListener('click', () => go(stepCount(trace()) - 1));
    el.over.addEventListener('click', () => go(stepOver()));
    el.out.addEventListener('click', () => go(stepOut()));
    el.slider.addEventListener('input', () => go(Number(el.slider.value) - 1));
    el.zoomIn.addEventListener('click', () => setZoom(state.zoom * 1.25));
    el.zoomOut.addEventListener('click', () => setZoom(state.zoom / 1.25));
    el.zoomFit.addEventListener('click', () => {
      const room = el.drawing.clientWidth - 4;
      setZoom(state.scene && state.scene.width > room ? room / state.scene.width : 1);
    });
    el.drawing.addEventListener('click', (event) => {
      const target = event.target.closest && event.target.closest('[data-expand]');
      if (target) toggleExpand(target.getAttribute('data-expand'));
    });
    el.drawing.addEventListener('keydown', (event) => {
      const target = event.target.closest && event.target.closest('[data-expand]');
      if (target && (event.key === 'Enter' || event.key === ' ')) {
        event.preventDefault();
        toggleExpand(target.getAttribute('data-expand'));
      }
    });
    document.addEventListener('keydown', (event) => {
      if (event.altKey || event.ctrlKey || event.metaKey) return;
      // The slider moves itself with these keys.
      if (event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement) return;
      const moves = {
        ArrowLeft: () => state.stepIndex - 1,
        ArrowRight: () => state.stepIndex + 1,
        Home: () => 0,
        End: () => stepCount(trace()) - 1,
        o: stepOver,
        O: stepOver,
        u: stepOut,
        U: stepOut,
      };
      if (!(event.key in moves) || (event.shiftKey && event.key.startsWith('Arrow'))) return;
      event.preventDefault();
      const target = moves[event.key]();
      if (target >= 0 && target < stepCount(trace())) go(target);
    });
    window.addEventListener('hashchange', fromAddress);
    fromAddress();
  }

  // For the browser test and for pages that embed this one: open a step
  // directly, and read how long a step took to draw and how it was laid out.
  window.stepperPage = {
    show: (program, stepNumber) => show(traces.findIndex((t) => t.program === program), stepNumber - 1),
    get lastRenderMs() {
      return state.lastRenderMs;
    },
    get scene() {
      return state.scene;
    },
  };

  start();
})();
