// The step-through page: plays the traces in `stepperTraces` one step at a time.
//
// Every text that comes from a program (its source, its output, its values)
// goes into the page through textContent, never as markup, so a program can
// never inject anything into the page.
'use strict';

(function () {
  const SVG_NS = 'http://www.w3.org/2000/svg';
  // Each trace through trace-reader.js, which rebuilds only the steps shown.
  const traces = (typeof stepperTraces === 'undefined' ? [] : stepperTraces).map((raw) => StepperTraceReader.open(raw));

  const el = {
    programs: document.getElementById('programs'),
    sourceName: document.getElementById('source-name'),
    source: document.getElementById('source'),
    heap: document.getElementById('heap'),
    returned: document.getElementById('returned'),
    frames: document.getElementById('frames'),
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
  };

  // What is shown: which trace, which step (0-based), and what the source
  // view has marked, so the next step can unmark just those lines.
  const state = {
    programIndex: -1,
    stepIndex: 0,
    lineElements: [],
    markedLines: [],
    labelNames: new Map(),
    usesHeap: true,
    lastRenderMs: 0,
  };

  function trace() {
    return traces[state.programIndex];
  }


  function hasOnlyKeys(object, keys) {
    return Object.keys(object).every((key) => keys.includes(key));
  }

  // The format's pointer forms (docs/trace/FORMAT.md); any other object is a
  // struct held by value.
  function pointerKind(value) {
    if (value === null) return 'null';
    if (typeof value !== 'object' || Array.isArray(value)) return '';
    if (typeof value.ref === 'string' && hasOnlyKeys(value, ['ref', 'offset'])) return 'ref';
    if (typeof value.dangling === 'string' && hasOnlyKeys(value, ['dangling', 'offset'])) return 'dangling';
    if (typeof value.frame === 'number' && typeof value.local === 'string' &&
        hasOnlyKeys(value, ['frame', 'local', 'offset'])) {
      return 'frame';
    }
    if (typeof value.global === 'string' && hasOnlyKeys(value, ['global', 'offset'])) return 'global';
    if (typeof value.text === 'string' && hasOnlyKeys(value, ['text'])) return 'text';
    if (typeof value.function === 'string' && hasOnlyKeys(value, ['function'])) return 'function';
    if (value.invalid === true && hasOnlyKeys(value, ['invalid'])) return 'invalid';
    return '';
  }

  // The pointers that lead into the heap, and so are drawn there.
  function isHeapPointer(kind) {
    return kind === 'ref' || kind === 'dangling' || kind === 'null' || kind === 'invalid';
  }

  // An array of more than 256 elements ends with {"more": N}.
  function isMore(value) {
    return value !== null && typeof value === 'object' && typeof value.more === 'number' &&
      hasOnlyKeys(value, ['more']);
  }

  // Block "b7" is shown as "#7": the seventh block that `new` made.
  function blockName(id) {
    return '#' + String(id).replace(/^b/, '');
  }

  function functionName(step, frameIndex) {
    const frame = step.frames[frameIndex];
    return frame ? frame.function : 'frame ' + frameIndex;
  }

  function offsetText(value) {
    return value.offset ? ' + ' + value.offset + ' bytes' : '';
  }

  // One line of text for a value; `quoted` puts strings in quotes.
  function valueText(value, step, quoted) {
    switch (pointerKind(value)) {
      case 'null':
        return 'NULL';
      case 'ref':
        return '\u2192 ' + blockName(value.ref) + offsetText(value);
      case 'dangling':
        return '\u2192 ' + blockName(value.dangling) + offsetText(value) + ' (deleted)';
      case 'frame':
        return '\u2192 ' + value.local + offsetText(value) + ' in ' + functionName(step, value.frame);
      case 'global':
        return '\u2192 global ' + value.global + offsetText(value);
      case 'text':
        return '\u2192 ' + JSON.stringify(value.text);
      case 'function':
        return '\u2192 function ' + value.function;
      case 'invalid':
        return '? (points at nothing known)';
      default:
        break;
    }
    if (isMore(value)) return '\u2026 ' + value.more + ' more';
    if (typeof value === 'string') return quoted ? JSON.stringify(value) : value;
    if (Array.isArray(value)) {
      return '[' + value.map((item) => valueText(item, step, true)).join(', ') + ']';
    }
    if (typeof value === 'object') {
      const fields = Object.keys(value).map((key) => key + ': ' + valueText(value[key], step, true));
      return '{' + fields.join(', ') + '}';
    }
    return String(value);
  }

  function valueClass(value) {
    const kind = pointerKind(value);
    if (kind) return 'v-' + kind;
    return typeof value === 'string' ? 'v-string' : 'v-plain';
  }

  function same(a, b) {
    return JSON.stringify(a) === JSON.stringify(b);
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


  // A long name such as "LinkedList::insertAtPosition" may wrap after "::".
  function appendBreakable(parent, text) {
    text.split('::').forEach((part, i) => {
      if (i > 0) parent.append('::', document.createElement('wbr'));
      parent.append(part);
    });
  }

  function localRows(name, value, previous, step, depth, rows) {
    const row = document.createElement('tr');
    if (previous === undefined || !same(value, previous)) row.className = 'changed';
    const key = document.createElement('th');
    key.textContent = name;
    key.style.paddingLeft = (0.4 + depth * 1.1) + 'em';
    const cell = document.createElement('td');
    // A struct gets a row per field; an array is short enough for one line.
    const isStruct = value !== null && typeof value === 'object' && !Array.isArray(value) &&
      !pointerKind(value) && !isMore(value);
    if (isStruct) {
      cell.className = 'v-struct';
    } else {
      cell.className = valueClass(value);
      cell.textContent = valueText(value, step, true);
    }
    row.append(key, cell);
    rows.push(row);
    if (isStruct) {
      for (const field of Object.keys(value)) {
        const before = previous !== null && typeof previous === 'object' ? previous[field] : undefined;
        localRows(field, value[field], before, step, depth + 1, rows);
      }
    }
  }

  // One frame of the call stack (or the global variables) as a card.
  // `previous` holds the same variables one step before, or null when they
  // were not there: then every variable is new and marked.
  function frameCard(title, where, variables, previous, step, active) {
    const card = document.createElement('div');
    card.className = 'frame' + (active ? ' active' : '');
    const head = document.createElement('div');
    head.className = 'frame-head';
    const name = document.createElement('span');
    name.className = 'fn';
    appendBreakable(name, title);
    const at = document.createElement('span');
    at.className = 'at';
    at.textContent = where;
    head.append(name, at);
    card.append(head);

    const names = Object.keys(variables || {});
    if (names.length === 0) {
      const none = document.createElement('p');
      none.className = 'none';
      none.textContent = 'no variables';
      card.append(none);
      return card;
    }
    const rows = [];
    for (const variable of names) {
      localRows(variable, variables[variable], previous ? previous[variable] : undefined, step, 0, rows);
    }
    const table = document.createElement('table');
    table.className = 'locals';
    table.append(...rows);
    card.append(table);
    return card;
  }

  function renderFrames(step, previousStep) {
    const cards = step.frames.map((frame, index) => {
      const before = previousStep && previousStep.frames[index];
      // On the first step there is nothing to compare with, and nothing is marked.
      let previous = null;
      if (!previousStep) previous = frame.locals;
      else if (before && before.function === frame.function) previous = before.locals || {};
      // The depth counts the calls from main (depth 0) up to this one.
      const where = 'depth ' + index + ', line ' + frame.line;
      return frameCard(frame.function, where, frame.locals, previous, step, index === step.frames.length - 1);
    });
    // Newest call first, so main ends up at the bottom, above the globals.
    cards.reverse();
    if (step.globals && Object.keys(step.globals).length > 0) {
      const previous = previousStep ? previousStep.globals || {} : step.globals;
      cards.push(frameCard('global variables', '', step.globals, previous, step, false));
    }
    el.frames.replaceChildren(...cards);

    if (step.returned) {
      el.returned.hidden = false;
      el.returned.textContent =
        step.returned.function + ' returned ' + valueText(step.returned.value, step, true);
    } else {
      el.returned.hidden = true;
      el.returned.textContent = '';
    }
  }


  // Every pointer held in a value, with the path that leads to it.
  function pointersIn(value, path, found) {
    if (pointerKind(value)) {
      found.push({ path, value });
    } else if (Array.isArray(value)) {
      value.forEach((item, i) => pointersIn(item, path.concat('[' + i + ']'), found));
    } else if (value !== null && typeof value === 'object') {
      for (const key of Object.keys(value)) pointersIn(value[key], path.concat(key), found);
    }
    return found;
  }

  function joinPath(path) {
    return path.map((part, i) => (i > 0 && !part.startsWith('[') ? '.' : '') + part).join('');
  }

  // main's pointers are named by their last part ("head", "top") unless two
  // of them share it anywhere in the trace ("s.top", "strStack.top"): the
  // same pointer keeps the same name on every step.
  function computeLabelNames(t) {
    const byLast = new Map();
    for (const locals of t.mainLocals()) {
      for (const name of Object.keys(locals)) {
        for (const { path } of pointersIn(locals[name], [name], [])) {
          const full = joinPath(path);
          const last = path[path.length - 1];
          if (!byLast.has(last)) byLast.set(last, new Set());
          byLast.get(last).add(full);
        }
      }
    }
    const names = new Map();
    for (const [last, fulls] of byLast) {
      for (const full of fulls) names.set(full, fulls.size === 1 ? last : full);
    }
    return names;
  }

  // The pointers into the heap held by the global variables (frameIndex -1)
  // and by the frames' locals, in frame order and then in declaration order:
  // these are where the drawing starts. Pointers to locals (such as `this` in
  // a member function of main's list), globals or literals are not drawn.
  function collectRoots(step) {
    const roots = [];
    const add = (variables, frameIndex) => {
      for (const name of Object.keys(variables || {})) {
        for (const { path, value } of pointersIn(variables[name], [name], [])) {
          const kind = pointerKind(value);
          if (!isHeapPointer(kind)) continue;
          const full = joinPath(path);
          const label = frameIndex === 0 ? state.labelNames.get(full) || full : full;
          roots.push({ frameIndex, label, value, kind });
        }
      }
    };
    add(step.globals, -1);
    step.frames.forEach((frame, frameIndex) => add(frame.locals, frameIndex));
    // The same name in two places is told apart by the call's depth, or as a global.
    const counts = new Map();
    for (const root of roots) counts.set(root.label, (counts.get(root.label) || 0) + 1);
    for (const root of roots) {
      if (counts.get(root.label) < 2) continue;
      if (root.frameIndex > 0) root.label += ' (depth ' + root.frameIndex + ')';
      if (root.frameIndex < 0) root.label += ' (global)';
    }
    return roots;
  }

  // A block's contents as (name, value) pairs, in the order they are drawn:
  // a struct's fields, an array's elements, or a single value.
  function blockSlots(block) {
    if (block.fields && typeof block.fields === 'object') return Object.entries(block.fields);
    if (Array.isArray(block.items)) return block.items.map((item, i) => [isMore(item) ? '' : '[' + i + ']', item]);
    if ('value' in block) return [[String(block.type), block.value]];
    return [];
  }

  function blockPointers(block) {
    return pointersIn(blockSlots(block).map(([, value]) => value), [], []);
  }

  // main's and the globals' pointers in one colour, those of the calls in another.
  function labelKind(root) {
    return root.frameIndex <= 0 ? 'main' : 'call';
  }

  function targetOf(value) {
    return pointerKind(value) === 'ref' ? value.ref : null;
  }

  function serial(id) {
    const n = Number(String(id).replace(/^b/, ''));
    return Number.isFinite(n) ? n : Infinity;
  }

  // Blocks reachable from the roots by following pointers; the rest is lost.
  function reachable(heap, roots) {
    const seen = new Set();
    const queue = [];
    const visit = (id) => {
      if (id !== null && heap[id] && !seen.has(id)) {
        seen.add(id);
        queue.push(id);
      }
    };
    for (const root of roots) visit(targetOf(root.value));
    while (queue.length > 0) {
      const block = heap[queue.shift()];
      for (const { value } of blockPointers(block)) visit(targetOf(value));
    }
    return seen;
  }

  // A std::string longer than 15 characters keeps them in a heap block of
  // its own, which no pointer of the program's leads to; the trace marks it
  // "string". It belongs to the string, so it is not lost.
  function stringBuffers(heap, live) {
    return new Set(Object.keys(heap).filter((id) => !live.has(id) && heap[id].string === true));
  }

  // Rows of blocks: each chain runs left to right from where a root (or an
  // already placed block) points at it, following the first pointer field
  // that leads to a block not yet placed.
  function layoutRows(heap, roots) {
    const placed = new Set();
    const rows = [];
    const chainFrom = (id, allowed) => {
      const chain = [];
      let current = id;
      while (current !== null && allowed(current) && !placed.has(current)) {
        placed.add(current);
        chain.push(current);
        const onward = blockSlots(heap[current])
          .map(([, value]) => targetOf(value))
          .find((target) => target !== null && heap[target] && !placed.has(target) && allowed(target));
        current = onward === undefined ? null : onward;
      }
      return chain;
    };

    const live = reachable(heap, roots);
    const isLive = (id) => live.has(id);
    for (const root of roots) {
      const target = targetOf(root.value);
      if (target !== null && heap[target] && !placed.has(target)) {
        rows.push({ kind: 'chain', blocks: chainFrom(target, isLive) });
      }
    }
    // Blocks reached through a second pointer field (a tree, say) start rows
    // of their own, right under the row that points at them, so that the
    // arrows down to them cross no other row.
    for (let r = 0; r < rows.length; r++) {
      let under = r + 1;
      for (const id of rows[r].blocks) {
        for (const { value } of blockPointers(heap[id])) {
          const target = targetOf(value);
          if (target !== null && heap[target] && !placed.has(target) && isLive(target)) {
            rows.splice(under++, 0, { kind: 'chain', blocks: chainFrom(target, isLive) });
          }
        }
      }
    }

    const buffers = stringBuffers(heap, live);
    for (const id of [...buffers].sort((a, b) => serial(a) - serial(b))) {
      placed.add(id);
      rows.push({ kind: 'string', blocks: [id] });
    }

    // Lost blocks: chains start at a lost block no other lost block points at.
    const lost = Object.keys(heap).filter((id) => !live.has(id) && !buffers.has(id))
      .sort((a, b) => serial(a) - serial(b));
    const pointedAt = new Set();
    for (const id of lost) {
      for (const { value } of blockPointers(heap[id])) pointedAt.add(targetOf(value));
    }
    const isLost = (id) => !live.has(id);
    for (const id of lost.filter((block) => !pointedAt.has(block)).concat(lost)) {
      if (!placed.has(id)) rows.push({ kind: 'lost', blocks: chainFrom(id, isLost) });
    }
    return rows;
  }

  // Sizes, in pixels. Values are drawn in a monospace font, so a text's width
  // follows from its length and the layout needs no measuring.
  const SIZE = {
    charWidth: 8.5, // 14px DejaVu Sans Mono
    smallCharWidth: 6.1, // 10px
    labelCharWidth: 7.9, // 13px
    cellHeight: 30,
    pointerCell: 30,
    minCell: 36,
    header: 14,
    gap: 40,
    labelLine: 16,
    labelArrow: 20,
    rowGap: 12,
    heading: 22,
    headingCharWidth: 6.6, // 12px DejaVu Sans, on average
    left: 12,
    maxText: 32,
  };

  function shorten(text) {
    return text.length > SIZE.maxText ? text.slice(0, SIZE.maxText - 1) + '\u2026' : text;
  }

  function cellsOf(block, step) {
    if (block.type === 'char[]' || typeof block.text === 'string') {
      const text = JSON.stringify(String(block.text));
      return [{ name: block.type || 'char[]', text: shorten(text), full: text, kind: 'value', value: block.text, isText: true }];
    }
    const slots = blockSlots(block);
    if (slots.length === 0) {
      const size = typeof block.size === 'number' ? block.size + ' bytes' : 'unknown';
      return [{ name: '(type unknown)', text: size, kind: 'value' }];
    }
    return slots.map(([name, value]) => {
      const kind = pointerKind(value);
      if (kind === 'ref' || kind === 'dangling' || kind === 'null') {
        return { name, kind: 'pointer', pointer: kind, value };
      }
      let text = valueText(value, step, false);
      if (value === '') text = '""';
      return { name, text: shorten(text), full: text, kind: 'value', value };
    });
  }

  function cellWidth(cell) {
    const nameWidth = cell.name.length * SIZE.smallCharWidth + 8;
    if (cell.kind === 'pointer') return Math.max(SIZE.pointerCell, nameWidth);
    return Math.max(SIZE.minCell, cell.text.length * SIZE.charWidth + 16, nameWidth);
  }

  function labelWidth(labels) {
    return labels.reduce((widest, label) => Math.max(widest, label.text.length * SIZE.labelCharWidth), 0);
  }

  function svg(name, attributes, parent) {
    const node = document.createElementNS(SVG_NS, name);
    for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, String(value));
    if (parent) parent.append(node);
    return node;
  }

  function svgText(parent, x, y, text, className, anchor) {
    const node = svg('text', { x: round(x), y: round(y), class: className }, parent);
    if (anchor) node.setAttribute('text-anchor', anchor);
    node.textContent = text;
    return node;
  }

  function round(n) {
    return Math.round(n * 10) / 10;
  }

  const ARROW_CLASSES = ['link', 'main', 'call', 'dangling'];

  function arrowDefs(root) {
    const defs = svg('defs', {}, root);
    for (const name of ARROW_CLASSES) {
      const marker = svg('marker', {
        id: 'arrow-' + name, viewBox: '0 0 10 10', refX: 9, refY: 5,
        markerWidth: 7, markerHeight: 7, orient: 'auto-start-reverse', class: 'arrowhead ' + name,
      }, defs);
      svg('path', { d: 'M0,1 L10,5 L0,9 z' }, marker);
    }
  }

  function arrow(parent, d, kind) {
    return svg('path', { d, class: 'arrow ' + kind, 'marker-end': 'url(#arrow-' + kind + ')' }, parent);
  }

  function renderHeap(step, previousStep) {
    const heap = step.heap || {};
    const previousHeap = previousStep ? previousStep.heap || {} : null;
    const roots = collectRoots(step);
    const rows = layoutRows(heap, roots);

    // Where each root's arrow lands: a block, a freed block, or nothing.
    const labelsOf = new Map();
    const addLabel = (key, root) => {
      if (!labelsOf.has(key)) labelsOf.set(key, []);
      labelsOf.get(key).push({ text: root.label, kind: labelKind(root) });
    };
    const freedByRoots = [];
    const pointsNowhere = [];
    for (const root of roots) {
      if (root.kind === 'ref' && heap[root.value.ref]) addLabel(root.value.ref, root);
      else if (root.kind === 'ref') pointsNowhere.push(root); // a block the heap does not hold
      else if (root.kind === 'dangling') {
        if (!freedByRoots.includes(root.value.dangling)) freedByRoots.push(root.value.dangling);
        addLabel('freed:' + root.value.dangling, root);
      } else if (root.kind === 'null' || root.kind === 'invalid') pointsNowhere.push(root);
    }
    // A deleted block that a block still points at ends the row of the first
    // such block, so that the arrow to it runs along the row and crosses no
    // caption or label. Those that only variables point at get a row of their own.
    const freedInRow = new Set();
    for (const row of rows) {
      row.freed = [];
      for (const id of row.blocks) {
        for (const { value } of blockPointers(heap[id])) {
          if (pointerKind(value) !== 'dangling' || freedInRow.has(value.dangling)) continue;
          freedInRow.add(value.dangling);
          row.freed.push(value.dangling);
        }
      }
    }
    const freed = freedByRoots.filter((id) => !freedInRow.has(id));

    // Place every item, top to bottom: the pointers that hold NULL, the
    // chains, the deleted blocks that only variables point at, the lost blocks.
    const boxes = new Map();
    const placedRows = [];
    let y = 8;
    let width = 0;
    let bottom = 0;
    const placeRow = (items, heading) => {
      const labelCount = Math.max(0, ...items.map((item) => (labelsOf.get(item.key) || []).length));
      const top = y + (heading ? SIZE.heading : 0);
      const boxTop = top + (labelCount > 0 ? labelCount * SIZE.labelLine + SIZE.labelArrow : 4);
      let x = SIZE.left;
      let previousCentre = -Infinity;
      let previousHalfLabel = 0;
      for (const item of items) {
        const labels = labelsOf.get(item.key) || [];
        const halfLabel = labelWidth(labels) / 2;
        const minCentre = previousCentre + previousHalfLabel + halfLabel + 12;
        if (x + item.width / 2 < minCentre) x = minCentre - item.width / 2;
        if (x + item.width / 2 - halfLabel < SIZE.left) x = SIZE.left + halfLabel - item.width / 2;
        item.x = x;
        item.y = boxTop;
        item.labels = labels;
        boxes.set(item.key, item);
        previousCentre = x + item.width / 2;
        previousHalfLabel = halfLabel;
        x += item.width + (item.trailingNull ? SIZE.gap + 40 : 0) + SIZE.gap;
      }
      const headingRight = SIZE.left + heading.length * SIZE.headingCharWidth;
      const right = Math.max(headingRight, ...items.map((item) => Math.max(
        item.x + item.width + (item.trailingNull ? SIZE.gap + 36 : 0),
        item.x + item.width / 2 + labelWidth(item.labels) / 2)));
      width = Math.max(width, right + SIZE.left);
      bottom = boxTop + SIZE.header + SIZE.cellHeight + 16;
      const row = { items, heading, top: y, right, headingRight, gap: bottom + SIZE.rowGap / 2, index: placedRows.length };
      for (const item of items) item.row = row;
      placedRows.push(row);
      y = bottom + SIZE.rowGap;
    };

    const freedItem = (id) => ({ key: 'freed:' + id, id, freed: true, width: 64, cells: [] });
    const blockRow = (row) => {
      const freedAfter = row.freed.map(freedItem);
      const items = row.blocks.map((id, i) => {
        const block = heap[id];
        const cells = cellsOf(block, step);
        let x = 0;
        for (const cell of cells) {
          cell.width = cellWidth(cell);
          cell.x = x;
          x += cell.width;
        }
        const before = previousHeap ? previousHeap[id] : undefined;
        const isNew = previousHeap !== null && (before === undefined || before.type !== block.type);
        const oldSlots = new Map(before ? blockSlots(before) : []);
        for (const cell of cells) {
          const old = cell.isText ? before && before.text : oldSlots.get(cell.name);
          cell.changed = !isNew && previousHeap !== null && 'value' in cell && !same(cell.value, old);
        }
        // A NULL in the last field of the last block in a row ends the chain
        // with an arrow to "NULL", as in the project's pictures; any other
        // NULL is written in its field.
        const lastCell = cells[cells.length - 1];
        const trailingNull = i === row.blocks.length - 1 && freedAfter.length === 0 &&
          lastCell.kind === 'pointer' && lastCell.pointer === 'null';
        if (trailingNull) lastCell.toNullText = true;
        return { key: id, id, block, cells, width: x, isNew, lost: row.kind === 'lost', trailingNull };
      });
      return items.concat(freedAfter);
    };

    // Pointers that hold NULL (or nothing known) come first, on one line:
    // "spare -> NULL".
    if (pointsNowhere.length > 0) {
      let x = SIZE.left;
      const items = pointsNowhere.map((root) => {
        const text = root.kind === 'ref' ? blockName(root.value.ref) + '?' : valueText(root.value, step);
        const item = {
          nowhere: true, x, y, label: root.label, labelKind: labelKind(root), text, kind: root.kind,
          labelWidth: root.label.length * SIZE.labelCharWidth,
        };
        x += item.labelWidth + 30 + text.length * SIZE.labelCharWidth + SIZE.gap / 2;
        return item;
      });
      width = Math.max(width, x);
      placedRows.push({ items, heading: '', top: y, right: x, headingRight: 0, gap: y + 26, index: placedRows.length });
      bottom = y + 22;
      y = bottom + 8;
    }
    for (const row of rows.filter((r) => r.kind === 'chain')) placeRow(blockRow(row), '');
    const strings = rows.filter((r) => r.kind === 'string');
    if (strings.length > 0) {
      // All on one row, under a heading that says whose they are.
      placeRow(strings.flatMap(blockRow), 'A std::string of more than 15 characters keeps them in a block of its own:');
    }
    if (freed.length > 0) {
      placeRow(freed.map(freedItem), 'Deleted blocks that variables still point at:');
    }
    rows.filter((r) => r.kind === 'lost').forEach((row, i) => {
      placeRow(blockRow(row), i === 0 ? 'Lost: nothing points to these blocks any more, so they can never be deleted (a leak):' : '');
    });

    const root = svg('svg', {
      xmlns: SVG_NS, role: 'img', 'aria-label': 'The heap: blocks made by new, and the pointers to them',
    });
    arrowDefs(root);
    const arrows = svg('g', { class: 'arrows' }, null);
    // Arrows that go round the rows on their right, or under the last row, push out layout.right and layout.bottom.
    const layout = { rows: placedRows, boxes, detours: 0, right: width, bottom: Math.max(bottom + 8, 40) };
    for (const row of placedRows) {
      if (row.heading) svgText(root, SIZE.left, row.top + 14, row.heading, 'row-heading');
      for (const item of row.items) drawItem(root, arrows, item, layout);
    }
    root.append(arrows);

    let size = [Math.ceil(layout.right), Math.ceil(layout.bottom)];
    if (placedRows.length === 0) {
      const text = state.usesHeap ? 'Nothing on the heap, and no pointer yet.' : 'This program puts nothing on the heap.';
      svgText(root, SIZE.left, 20, text, 'empty');
      size = [400, 32];
    }
    root.setAttribute('width', size[0]);
    root.setAttribute('height', size[1]);
    root.setAttribute('viewBox', '0 0 ' + size.join(' '));
    el.heap.replaceChildren(root);
  }

  function drawLabels(parent, arrows, item) {
    if (!item.labels || item.labels.length === 0) return;
    const centre = item.x + item.width / 2;
    const firstBaseline = item.y - SIZE.labelArrow - (item.labels.length - 1) * SIZE.labelLine - 4;
    item.labels.forEach((label, i) => {
      svgText(parent, centre, firstBaseline + i * SIZE.labelLine, label.text, 'root-label ' + label.kind, 'middle');
    });
    const kind = item.freed ? 'dangling' : item.labels.some((label) => label.kind === 'main') ? 'main' : 'call';
    const from = firstBaseline + (item.labels.length - 1) * SIZE.labelLine + 5;
    arrow(arrows, 'M' + round(centre) + ',' + round(from) + ' L' + round(centre) + ',' + round(item.y - 1), kind);
  }

  function drawItem(parent, arrows, item, layout) {
    const group = svg('g', {}, parent);
    drawLabels(group, arrows, item);
    const cellTop = item.y + SIZE.header;
    const middle = cellTop + SIZE.cellHeight / 2;

    if (item.nowhere) {
      group.setAttribute('class', 'nowhere ' + item.kind);
      const base = item.y + 16;
      svgText(group, item.x, base, item.label, 'root-label ' + item.labelKind);
      const from = item.x + item.labelWidth + 4;
      arrow(arrows, 'M' + round(from) + ',' + round(base - 4) + ' L' + round(from + 20) + ',' + round(base - 4), item.labelKind);
      svgText(group, from + 24, base, item.text, 'nowhere-text');
      return;
    }
    if (item.freed) {
      group.setAttribute('class', 'freed');
      group.setAttribute('data-freed', item.id);
      const x = item.x;
      svg('rect', { x, y: cellTop, width: item.width, height: SIZE.cellHeight, rx: 3, class: 'freed-box' }, group);
      svg('path', { d: 'M' + x + ',' + cellTop + ' L' + (x + item.width) + ',' + (cellTop + SIZE.cellHeight) +
        ' M' + (x + item.width) + ',' + cellTop + ' L' + x + ',' + (cellTop + SIZE.cellHeight), class: 'freed-cross' }, group);
      svgText(group, x + item.width / 2, middle + 4, 'deleted', 'freed-text', 'middle');
      svgText(group, x, cellTop + SIZE.cellHeight + 13, blockName(item.id), 'block-name');
      return;
    }

    group.setAttribute('class', 'block' + (item.isNew ? ' new' : '') + (item.lost ? ' lost' : ''));
    group.setAttribute('data-block', item.id);
    const title = svg('title', {}, group);
    title.textContent = blockName(item.id) + ': ' + (item.block.type || 'a block of unknown type') +
      (item.isNew ? ', new in this step' : '') + (item.lost ? ', lost' : '');
    for (const cell of item.cells) {
      const x = item.x + cell.x;
      const cellGroup = svg('g', {
        class: 'cell ' + cell.kind + (cell.changed ? ' changed' : ''), 'data-field': cell.name,
      }, group);
      // A shortened value shows in full as the cell's tooltip.
      if (cell.full !== undefined && cell.full !== cell.text) svg('title', {}, cellGroup).textContent = cell.full;
      svgText(cellGroup, x + cell.width / 2, item.y + 10, cell.name, 'field-name', 'middle');
      svg('rect', { x: round(x), y: cellTop, width: round(cell.width), height: SIZE.cellHeight, class: 'cell-box' }, cellGroup);
      if (cell.kind === 'value') {
        svgText(cellGroup, x + cell.width / 2, middle + 5, cell.text, 'value', 'middle');
        continue;
      }
      drawPointer(cellGroup, arrows, item, cell, x + cell.width / 2, middle, layout);
    }
    svgText(group, item.x, cellTop + SIZE.cellHeight + 13, blockName(item.id), 'block-name');
  }

  function drawPointer(group, arrows, item, cell, x, y, layout) {
    if (cell.pointer === 'null' && !cell.toNullText) {
      svgText(group, x, y + 4, 'NULL', 'null-in-cell', 'middle');
      return;
    }
    const kind = cell.pointer === 'dangling' ? 'dangling' : 'link';
    svg('circle', { cx: round(x), cy: round(y), r: 2.5, class: 'dot ' + kind }, group);
    if (cell.pointer === 'null') {
      const end = item.x + item.width + SIZE.gap;
      arrow(arrows, 'M' + round(x) + ',' + round(y) + ' L' + round(end - 2) + ',' + round(y), kind);
      svgText(group, end + 2, y + 5, 'NULL', 'null-text');
      return;
    }
    const key = cell.pointer === 'dangling' ? 'freed:' + cell.value.dangling : cell.value.ref;
    const target = layout.boxes.get(key);
    if (!target) return;
    const last = cell === item.cells[item.cells.length - 1];
    let d;
    if (target.row === item.row && target.x > x && !hasBoxBetween(layout.boxes, item, target)) {
      const targetMiddle = target.y + SIZE.header + SIZE.cellHeight / 2;
      if (last) {
        d = 'M' + round(x) + ',' + round(y) + ' L' + round(target.x - 1) + ',' + round(targetMiddle);
      } else {
        // From a field before the last: under the fields after it, into the target's left side.
        const below = item.y + SIZE.header + SIZE.cellHeight;
        d = 'M' + round(x) + ',' + round(y) + ' C' + round(x) + ',' + round(below + 22) + ' ' + round(target.x - 22) + ',' +
          round(below + 16) + ' ' + round(target.x - 1) + ',' + round(targetMiddle);
      }
    } else {
      d = roundedPath(route(item, x, y, target, last, layout));
    }
    arrow(arrows, d, kind);
  }

  // The way to a block that is not next in the same row. It runs along the
  // gaps between the rows and down the right of the rows it passes, so that
  // it crosses no block, label or caption; it enters the target from below,
  // at the right end (the block's name is under its left end), or at the top
  // when nothing is written over the target. Each such arrow keeps a lane of
  // its own, so that two of them do not run together.
  function route(item, x, y, target, last, layout) {
    const rows = layout.rows;
    const from = item.row.index;
    const to = target.row.index;
    const lane = layout.detours++;
    const gap = (row) => {
      const level = row.gap + ((lane % 3) - 1) * 3;
      layout.bottom = Math.max(layout.bottom, level + 4);
      return level;
    };
    const rightOf = (list, least) => Math.max(least, ...list.map((row) => row.right)) + 12 + 8 * lane;
    const between = rows.slice(Math.min(from, to) + 1, Math.max(from, to));
    const bottom = target.y + SIZE.header + SIZE.cellHeight;
    const below = target.x + target.width - 8;
    const itemRight = Math.max(item.x + item.width, item.x + item.width / 2 + labelWidth(item.labels) / 2);
    const keep = (side) => {
      layout.right = Math.max(layout.right, side + SIZE.left);
      return side;
    };
    const points = [[x, y]];
    if (to === from) {
      const ex = target === item ? Math.max(item.x + 24, x - 24) : below;
      points.push([x, gap(item.row)], [ex, gap(item.row)], [ex, bottom + 1]);
    } else if (to < from) {
      // Straight out of the right side when nothing in the row is further right.
      const outRight = last && item.row.items[item.row.items.length - 1] === item;
      const side = outRight ? keep(rightOf(between, Math.max(itemRight, item.row.headingRight)))
        : keep(rightOf(between.concat(item.row), itemRight));
      if (outRight) points.push([side, y]);
      else points.push([x, gap(item.row)], [side, gap(item.row)]);
      points.push([side, gap(rows[to])], [below, gap(rows[to])], [below, bottom + 1]);
    } else if (target.labels.length === 0 && !target.row.heading) {
      const centre = target.x + target.width / 2;
      points.push([x, gap(item.row)]);
      if (between.length > 0) {
        const side = keep(rightOf(between, itemRight));
        points.push([side, gap(item.row)], [side, gap(rows[to - 1])]);
      }
      points.push([centre, points[points.length - 1][1]], [centre, target.y - 1]);
    } else {
      const side = keep(rightOf(between.concat(target.row), itemRight));
      points.push([x, gap(item.row)], [side, gap(item.row)], [side, gap(target.row)], [below, gap(target.row)],
        [below, bottom + 1]);
    }
    return points;
  }

  // A path through the points, which go across and up or down in turn,
  // with its corners rounded.
  function roundedPath(points) {
    const kept = points.filter((p, i) => i === 0 || p[0] !== points[i - 1][0] || p[1] !== points[i - 1][1]);
    let d = 'M' + round(kept[0][0]) + ',' + round(kept[0][1]);
    for (let i = 1; i < kept.length - 1; i++) {
      const [px, py] = kept[i - 1];
      const [cx, cy] = kept[i];
      const [nx, ny] = kept[i + 1];
      const before = Math.hypot(cx - px, cy - py);
      const after = Math.hypot(nx - cx, ny - cy);
      const r = Math.min(8, before / 2, after / 2);
      d += ' L' + round(cx - (cx - px) / before * r) + ',' + round(cy - (cy - py) / before * r) +
        ' Q' + round(cx) + ',' + round(cy) + ' ' + round(cx + (nx - cx) / after * r) + ',' + round(cy + (ny - cy) / after * r);
    }
    const [lx, ly] = kept[kept.length - 1];
    return d + ' L' + round(lx) + ',' + round(ly);
  }

  function hasBoxBetween(boxes, from, to) {
    for (const box of boxes.values()) {
      if (box !== from && box !== to && box.y === from.y && box.x > from.x && box.x < to.x) return true;
    }
    return false;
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
    return trace().depth(i);
  }

  // The next step whose call stack is at most `limit` deep, or -1.
  function nextWithin(from, limit) {
    const t = trace();
    for (let i = from + 1; i < t.length; i++) {
      if (t.depth(i) <= limit) return i;
    }
    return -1;
  }

  function render() {
    const started = performance.now();
    const t = trace();
    const i = state.stepIndex;
    const step = t.step(i);
    const previousStep = i > 0 ? t.step(i - 1) : null;
    const isLast = i === t.length - 1;

    renderSource(step, isLast ? undefined : t.step(i + 1), isLast ? t.end : null);
    // Before the output, which scrolls to its end in the room the end note leaves it.
    renderEnd(t.end, isLast, step.stdout || '');
    renderOutput(step.stdout || '', previousStep ? previousStep.stdout || '' : '');
    renderFrames(step, previousStep);
    renderHeap(step, previousStep);

    el.first.disabled = i === 0;
    el.back.disabled = i === 0;
    el.forward.disabled = isLast;
    el.last.disabled = isLast;
    el.over.disabled = nextWithin(i, depth(i)) < 0;
    el.out.disabled = nextWithin(i, depth(i) - 1) < 0;
    el.slider.max = String(t.length);
    el.slider.value = String(i + 1);
    el.position.textContent = 'Step ' + (i + 1) + ' of ' + t.length;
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
      state.labelNames = computeLabelNames(trace());
      // A pointer into the heap needs a block made, so the blocks alone tell.
      state.usesHeap = trace().madeBlocks;
      document.body.classList.toggle('no-heap', !state.usesHeap);
      buildSource();
    }
    state.stepIndex = Math.max(0, Math.min(stepIndex, trace().length - 1));
    render();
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
      if (index >= 0 && step < traces[index].length) {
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

  function start() {
    const usable = traces.every((t) => t !== null);
    if (traces.length === 0 || !usable) {
      el.frames.textContent = 'No trace to show. Write the traces with tracer/trace.py, then their scripts with tracer/page.py scripts.';
      for (const control of [el.first, el.back, el.forward, el.last, el.over, el.out, el.slider]) control.disabled = true;
      return;
    }
    buildChooser();
    el.first.addEventListener('click', () => go(0));
    el.back.addEventListener('click', () => go(state.stepIndex - 1));
    el.forward.addEventListener('click', () => go(state.stepIndex + 1));
    el.last.addEventListener('click', () => go(trace().length - 1));
    el.over.addEventListener('click', () => go(nextWithin(state.stepIndex, depth(state.stepIndex))));
    el.out.addEventListener('click', () => go(nextWithin(state.stepIndex, depth(state.stepIndex) - 1)));
    el.slider.addEventListener('input', () => go(Number(el.slider.value) - 1));
    document.addEventListener('keydown', (event) => {
      if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
      // The slider moves itself with these keys.
      if (event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement) return;
      const moves = {
        ArrowLeft: () => state.stepIndex - 1,
        ArrowRight: () => state.stepIndex + 1,
        Home: () => 0,
        End: () => trace().length - 1,
      };
      if (!(event.key in moves)) return;
      event.preventDefault();
      const target = moves[event.key]();
      if (target >= 0 && target < trace().length) go(target);
    });
    window.addEventListener('hashchange', fromAddress);
    fromAddress();
  }

  // For the browser test: open a step directly, and read how long a step took to draw.
  window.stepperPage = {
    show: (program, stepNumber) => show(traces.findIndex((t) => t.program === program), stepNumber - 1),
    get lastRenderMs() {
      return state.lastRenderMs;
    },
  };

  start();
})();
