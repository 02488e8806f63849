// Lays out one step of a trace as a teacher would draw it: the frames in a
// column on the left, each a box of its variables, and the heap on the right,
// each structure drawn by its shape (a list in a row, a tree as a tree, a
// table of pointers as a column of slots with its chains running right), and
// every pointer as an arrow from its slot.
//
// Pure functions from a step (frames, globals, heap) to positioned boxes and
// routed arrows; no DOM. The page draws the result as SVG, and the pictures'
// generator does the same under node, so both show the same drawing.
//
// Arrows never cross a box or a text: between boxes they run straight where
// the shape leaves a clear line (along a row, down into the gap between a
// tree's levels), and otherwise along lanes that hold no box nor text: the
// gap above and below each row of boxes, the corridor between the frames and
// the heap, and the corridor right of the heap.
'use strict';

(function () {
  // values.js: library values, paths of pointers, the tracer's marks.
  const Values = typeof module === 'object' && module.exports ? require('./values.js') : window.StepperValues;

  // Sizes in pixels. Texts are monospace, so a width follows from a length.
  const SIZE = {
    char: 7.9, // 13px DejaVu Sans Mono
    small: 6.1, // 10px
    row: 22, // a variable's row in a frame
    title: 20, // a frame's title
    header: 15, // a block's title line
    cell: 34, // a block's cell: its name above, its value below
    slot: 24, // a slot of a column of pointers
    lane: 26, // the room above and below a row of boxes for arrows
    heading: 18,
    corridor: 44,
    gap: 34, // between boxes in a row
    levelGap: 44, // between a tree's levels
    left: 8,
    maxText: 28,
    maxCells: 16, // cells of an array before "…"
    maxGrid: 8, // rows and columns of a grid before "…"
    nullRun: 3, // this many NULLs in a row or more are drawn as one "n × NULL"
    longChain: 50, // a longer chain shows its first 20 and last 5 blocks
    chainHead: 20,
    chainTail: 5,
  };

  // The height a band of one row of blocks takes, lanes included.
  const BAND = 2 * SIZE.lane + SIZE.header + SIZE.cell + 6;

  function hasOnlyKeys(object, keys) {
    return Object.keys(object).every((key) => keys.includes(key));
  }

  // The format's pointer forms (docs/trace/FORMAT.md); any other object is a
  // struct held by value.
  function pointerKind(value) {
    if (value === null) return 'null';
    if (typeof value !== 'object' || Array.isArray(value)) return '';
    if (typeof value.ref === 'string' && hasOnlyKeys(value, ['ref', 'path', 'offset'])) return 'ref';
    if (typeof value.dangling === 'string' && hasOnlyKeys(value, ['dangling', 'path', 'offset'])) return 'dangling';
    if (typeof value.frame === 'number' && typeof value.local === 'string' &&
        hasOnlyKeys(value, ['frame', 'local', 'path', 'offset'])) {
      return 'frame';
    }
    if (typeof value.global === 'string' && hasOnlyKeys(value, ['global', 'path', 'offset'])) return 'global';
    if (typeof value.text === 'string' && hasOnlyKeys(value, ['text'])) return 'text';
    if (typeof value.function === 'string' && hasOnlyKeys(value, ['function'])) return 'function';
    if (value.invalid === true && hasOnlyKeys(value, ['invalid'])) return 'invalid';
    return '';
  }

  // Pointers drawn as arrows (or as NULL) rather than written out.
  function isArrowKind(kind) {
    return kind === 'ref' || kind === 'dangling' || kind === 'frame' || kind === 'global';
  }

  function isMore(value) {
    return value !== null && typeof value === 'object' && typeof value.more === 'number' &&
      hasOnlyKeys(value, ['more']);
  }

  function isStruct(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value) && !pointerKind(value) &&
      !isMore(value) && !Values.isContainer(value);
  }

  function blockName(id) {
    return '#' + String(id).replace(/^b/, '');
  }

  // A block's heading: its name, its type, how many shared_ptrs share it.
  function blockTitle(id, block) {
    return blockName(id) + ' ' + (block.type || '') + Values.blockNote(block);
  }

  function serial(id) {
    const n = Number(String(id).replace(/^b/, ''));
    return Number.isFinite(n) ? n : Infinity;
  }

  function offsetText(value) {
    return Values.pathText(value);
  }

  function shorten(text) {
    return text.length > SIZE.maxText ? text.slice(0, SIZE.maxText - 1) + '\u2026' : text;
  }

  // One line of text for a value; strings in quotes.
  function valueText(value, frames) {
    switch (pointerKind(value)) {
      case 'null':
        return 'NULL';
      case 'ref':
        return '\u2192 ' + blockName(value.ref) + offsetText(value);
      case 'dangling':
        return '\u2192 ' + blockName(value.dangling) + offsetText(value) + ' (deleted)';
      case 'frame': {
        const frame = frames && frames[value.frame];
        return '\u2192 ' + value.local + offsetText(value) + ' in ' + (frame ? frame.function : 'frame ' + value.frame);
      }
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
    if (Values.isContainer(value)) return Values.containerText(value, (item) => valueText(item, frames));
    if (typeof value === 'string') return JSON.stringify(value);
    if (Array.isArray(value)) return '[' + value.map((item) => valueText(item, frames)).join(', ') + ']';
    if (value !== null && typeof value === 'object') {
      return '{' + Object.keys(value).map((key) => key + ': ' + valueText(value[key], frames)).join(', ') + '}';
    }
    return String(value);
  }

  function same(a, b) {
    return JSON.stringify(a) === JSON.stringify(b);
  }

  function textWidth(text, width) {
    return String(text).length * (width || SIZE.char);
  }

  // Runs of NULL (three or more) in a list of values, so that a table of 64
  // mostly empty buckets shows as a few slots: [[from, to, isRun], ...].
  function slotRuns(values, expanded) {
    const runs = [];
    let i = 0;
    while (i < values.length) {
      let j = i;
      while (j < values.length && values[j] === null) j++;
      if (j - i >= SIZE.nullRun && !expanded) {
        runs.push([i, j - 1, true]);
        i = j;
      } else {
        runs.push([i, i, false]);
        i++;
      }
    }
    return runs;
  }

  function isPointerList(values) {
    const real = values.filter((v) => !isMore(v));
    return real.length > 0 && real.every((v) => pointerKind(v) !== '' && pointerKind(v) !== 'text');
  }

  // ---- Frames ------------------------------------------------------------

  // The rows of a variable in a frame box. A row is a name and a value; a
  // struct gives a row per field, an array of pointers a slot per element (a
  // run of NULLs as one), an array of values a row of cells, a 2-D array a
  // grid, an array of structs a table.
  function variableRows(name, value, previous, depth, key, ctx, rows) {
    const changed = ctx.compare && !same(value, previous);
    const kind = pointerKind(value);
    const row = { name, depth, key, changed, value, h: SIZE.row };
    if (kind) {
      row.kind = isArrowKind(kind) ? 'pointer' : 'text';
      row.pointer = kind;
      row.text = isArrowKind(kind) ? '' : valueText(value, ctx.frames);
      rows.push(row);
      return;
    }
    if (Array.isArray(value)) {
      const items = value.filter((v) => !isMore(v));
      const more = value.find(isMore);
      if (isPointerList(value)) {
        rows.push(Object.assign(row, { kind: 'label', text: '' }));
        const expanded = ctx.expanded.has(key);
        for (const [from, to, run] of slotRuns(items, expanded)) {
          if (run) {
            rows.push({ name: '[' + from + '..' + to + ']', depth: depth + 1, key: key + '[' + from + ']', kind: 'nullrun',
              text: (to - from + 1) + ' \u00d7 NULL', expand: key, changed: false, h: SIZE.row });
          } else {
            variableRows('[' + from + ']', items[from], Array.isArray(previous) ? previous[from] : undefined, depth + 1,
              key + '[' + from + ']', ctx, rows);
            // A slot that points into the heap is as tall as a row of
            // blocks, so that the chain it starts can run right from it.
            if (pointerKind(items[from]) === 'ref') rows[rows.length - 1].h = BAND;
          }
        }
        if (more) rows.push({ name: '', depth: depth + 1, kind: 'text', text: '\u2026 ' + more.more + ' more', h: SIZE.row });
        if (expanded && slotRuns(items, false).some(([, , run]) => run)) {
          rows.push({ name: '', depth: depth + 1, key: key + '/fold', kind: 'nullrun', text: 'fold the runs of NULL', expand: key,
            changed: false, h: SIZE.row });
        }
        return;
      }
      if (items.length > 0 && items.every(Array.isArray)) {
        rows.push(Object.assign(row, gridOf(items, key, ctx)));
        return;
      }
      if (items.length > 0 && items.every(isStruct)) {
        rows.push(Object.assign(row, tableOf(items, key, ctx)));
        return;
      }
      rows.push(Object.assign(row, cellsOf(items, more, key, ctx)));
      return;
    }
    if (isStruct(value)) {
      rows.push(Object.assign(row, { kind: 'label', text: '', changed: false }));
      for (const field of Object.keys(value)) {
        const before = previous !== null && typeof previous === 'object' ? previous[field] : undefined;
        variableRows(field, value[field], before, depth + 1, key + '.' + field, ctx, rows);
      }
      return;
    }
    row.kind = 'text';
    row.text = shorten(valueText(value, ctx.frames));
    row.full = valueText(value, ctx.frames);
    rows.push(row);
  }

  // A row of cells, wrapped so that a line holds at most eight.
  function cellsOf(items, more, key, ctx) {
    const expanded = ctx.expanded.has(key);
    const shown = expanded ? items : items.slice(0, SIZE.maxCells);
    const texts = shown.map((v) => shorten(valueText(v, ctx.frames)));
    const hidden = items.length - shown.length + (more ? more.more : 0);
    const w = Math.max(26, ...texts.map((t) => textWidth(t) + 10));
    const perLine = 8;
    const cells = texts.map((text, i) => ({ text, index: i, x: (i % perLine) * w, line: Math.floor(i / perLine), w }));
    const lines = Math.max(1, Math.ceil(cells.length / perLine));
    return {
      kind: 'cells', cells, cellW: w, lines,
      more: hidden > 0 ? { text: '\u2026 ' + hidden + ' more', expand: key } : null,
      less: expanded && items.length > SIZE.maxCells ? { text: 'show fewer', expand: key } : null,
      h: 6 + lines * (SIZE.row + 12) + (hidden > 0 || expanded && items.length > SIZE.maxCells ? SIZE.row : 0),
      w: Math.min(cells.length, perLine) * w,
    };
  }

  function gridOf(items, key, ctx) {
    const expanded = ctx.expanded.has(key);
    const rowsShown = expanded ? items.length : Math.min(items.length, SIZE.maxGrid);
    const columns = Math.max(...items.map((r) => r.filter((v) => !isMore(v)).length));
    const colsShown = expanded ? columns : Math.min(columns, SIZE.maxGrid);
    const texts = items.slice(0, rowsShown).map((r) => r.filter((v) => !isMore(v)).slice(0, colsShown)
      .map((v) => shorten(valueText(v, ctx.frames))));
    const w = Math.max(26, ...texts.flat().map((t) => textWidth(t) + 10));
    const cut = rowsShown < items.length || colsShown < columns;
    return {
      kind: 'grid', texts, cellW: w, indexW: textWidth('[' + (rowsShown - 1) + ']', SIZE.small) + 8,
      more: cut ? { text: '\u2026 ' + items.length + ' \u00d7 ' + columns + ', show all', expand: key } : null,
      h: 14 + rowsShown * SIZE.row + (cut ? SIZE.row : 0) + 4,
      w: textWidth('[' + (rowsShown - 1) + ']', SIZE.small) + 8 + colsShown * w,
    };
  }

  function tableOf(items, key, ctx) {
    const expanded = ctx.expanded.has(key);
    const shown = expanded ? items : items.slice(0, SIZE.maxGrid);
    const fields = Object.keys(items[0]);
    const texts = shown.map((item) => fields.map((f) => shorten(valueText(item[f], ctx.frames))));
    const widths = fields.map((f, c) => Math.max(textWidth(f, SIZE.small) + 10,
      ...texts.map((r) => textWidth(r[c]) + 10)));
    const cut = shown.length < items.length;
    return {
      kind: 'table', fields, texts, widths,
      more: cut ? { text: '\u2026 ' + (items.length - shown.length) + ' more', expand: key } : null,
      h: 16 + shown.length * SIZE.row + (cut ? SIZE.row : 0) + 4,
      w: widths.reduce((a, b) => a + b, 0),
    };
  }

  // The boxes of the frames: the globals first, then main, then each call
  // under its caller, so that main stays in place while calls come and go.
  function layoutFrames(step, previous, ctx) {
    const boxes = [];
    const list = [];
    if (step.globals && Object.keys(step.globals).length > 0) {
      list.push({ key: 'global', title: 'global variables', where: '', locals: step.globals,
        before: previous ? previous.globals || {} : null, index: -1 });
    }
    step.frames.forEach((frame, index) => {
      const before = previous && previous.frames[index];
      let locals = null;
      if (previous && before && before.function === frame.function) locals = before.locals || {};
      list.push({ key: 'frame:' + index, title: frame.function, where: 'line ' + frame.line, locals: frame.locals || {},
        before: previous ? locals : null, index, active: index === step.frames.length - 1 });
    });
    for (const f of list) {
      const rows = [];
      const names = Object.keys(f.locals);
      for (const name of names) {
        const c = Object.assign({}, ctx, { compare: f.before !== null });
        variableRows(name, f.locals[name], f.before ? f.before[name] : undefined, 0, f.key + '/' + name, c, rows);
      }
      let nameW = 0;
      let valueW = 0;
      for (const row of rows) {
        const indent = row.depth * 12;
        if (row.kind === 'cells' || row.kind === 'grid' || row.kind === 'table') {
          nameW = Math.max(nameW, indent + textWidth(row.name));
          valueW = Math.max(valueW, row.w + indent - 60);
          if (row.more) valueW = Math.max(valueW, textWidth(row.more.text));
        } else {
          nameW = Math.max(nameW, indent + textWidth(row.name));
          valueW = Math.max(valueW, row.kind === 'pointer' ? 24 : textWidth(row.text || ''));
        }
      }
      const titleW = textWidth(f.title) + textWidth(f.where, SIZE.small) + 24;
      const w = Math.max(titleW, nameW + valueW + 32, 150);
      let h = SIZE.title + 4;
      for (const row of rows) {
        row.y = h;
        // A compound value goes on the lines under its name.
        if (row.kind === 'cells' || row.kind === 'grid' || row.kind === 'table') row.y0 = h + SIZE.row;
        h += row.kind === 'cells' || row.kind === 'grid' || row.kind === 'table' ? SIZE.row + row.h : row.h;
      }
      if (rows.length === 0) h += SIZE.row;
      boxes.push({ key: f.key, title: f.title, where: f.where, index: f.index, active: !!f.active, rows, w, h: h + 4,
        none: rows.length === 0, nameW });
    }
    return boxes;
  }

  // ---- Blocks ------------------------------------------------------------

  // A block's cells, left to right: a struct's fields (a nested struct's as
  // "a.b", an array of pointers' as slots), or a single value or text.
  function blockCells(block, before, ctx, id) {
    const cells = [];
    const add = (name, value, old, path) => {
      const kind = pointerKind(value);
      if (kind && kind !== 'text' && kind !== 'function' && kind !== 'invalid') {
        cells.push({ name, kind: 'pointer', pointer: kind, value, path, changed: ctx.compare && !same(value, old) });
        return;
      }
      if (Array.isArray(value) && isPointerList(value)) {
        const items = value.filter((v) => !isMore(v));
        for (const [from, to, run] of slotRuns(items, ctx.expanded.has(id + '/' + path))) {
          if (run) {
            cells.push({ name: name + '[' + from + '..' + to + ']', kind: 'nullrun', text: (to - from + 1) + '\u00d7NULL',
              expand: id + '/' + path });
          } else {
            add(name + '[' + from + ']', items[from], Array.isArray(old) ? old[from] : undefined, path + '[' + from + ']');
          }
        }
        return;
      }
      if (isStruct(value)) {
        for (const field of Object.keys(value)) {
          add(name + '.' + field, value[field], old && typeof old === 'object' ? old[field] : undefined, path + '.' + field);
        }
        return;
      }
      const full = value === '' ? '""' : valueText(value);
      cells.push({ name, kind: 'value', text: shorten(full), full, changed: ctx.compare && !same(value, old) });
    };
    if (block.fields && typeof block.fields === 'object') {
      const old = before && before.fields ? before.fields : {};
      for (const name of Object.keys(block.fields)) add(name, block.fields[name], old[name], name);
    } else if (typeof block.text === 'string') {
      const full = JSON.stringify(block.text);
      cells.push({ name: block.type || 'char[]', kind: 'value', text: shorten(full), full,
        changed: ctx.compare && before !== undefined && before.text !== block.text });
    } else if (Array.isArray(block.items)) {
      const items = block.items.filter((v) => !isMore(v));
      const more = block.items.find(isMore);
      const old = before && Array.isArray(before.items) ? before.items : [];
      const expanded = ctx.expanded.has(id);
      const shown = expanded ? items.length : Math.min(items.length, SIZE.maxCells);
      for (let i = 0; i < shown; i++) add('[' + i + ']', items[i], old[i], '[' + i + ']');
      const hidden = items.length - shown + (more ? more.more : 0);
      if (hidden > 0) cells.push({ name: '', kind: 'more', text: '\u2026 ' + hidden + ' more', expand: id });
    } else if ('value' in block) {
      add(String(block.type), block.value, before ? before.value : undefined, '');
    } else {
      // No typed pointer holds it yet: the line that made it is still filling it in.
      const size = typeof block.size === 'number' ? ' (' + block.size + ' bytes)' : '';
      cells.push({ name: 'new block', kind: 'value', text: 'not filled in yet' + size });
    }
    for (const cell of cells) {
      const nameW = textWidth(cell.name, SIZE.small) + 8;
      cell.w = cell.kind === 'pointer' ? Math.max(30, nameW) : Math.max(34, nameW, textWidth(cell.text) + 12);
    }
    return cells;
  }

  // A block of pointers only (an array of buckets) is drawn as a column of
  // slots; every other block as a row of cells.
  function makeBox(id, block, before, ctx) {
    const vertical = Array.isArray(block.items) && isPointerList(block.items) &&
      block.items.filter((v) => !isMore(v)).length > 1;
    let cells;
    if (vertical) {
      const items = block.items.filter((v) => !isMore(v));
      const old = before && Array.isArray(before.items) ? before.items : [];
      cells = [];
      for (const [from, to, run] of slotRuns(items, ctx.expanded.has(id))) {
        if (run) {
          cells.push({ name: '[' + from + '..' + to + ']', kind: 'nullrun', text: (to - from + 1) + ' \u00d7 NULL', expand: id });
        } else {
          const value = items[from];
          cells.push({ name: '[' + from + ']', kind: 'pointer', pointer: pointerKind(value), value, path: '[' + from + ']',
            changed: ctx.compare && !same(value, old[from]) });
        }
      }
      const more = block.items.find(isMore);
      if (more) cells.push({ name: '', kind: 'more', text: '\u2026 ' + more.more + ' more' });
      const nameW = Math.max(...cells.map((c) => textWidth(c.name, SIZE.small)));
      const textW = Math.max(20, ...cells.map((c) => c.kind === 'pointer' ? 20 : textWidth(c.text, SIZE.small)));
      const w = Math.max(nameW + textW + 20, textWidth(blockTitle(id, block), SIZE.small) + 22);
      cells.forEach((cell, i) => {
        cell.x = 0;
        cell.y = SIZE.header + i * SIZE.slot;
        cell.w = w;
        cell.h = SIZE.slot;
        cell.nameW = nameW;
      });
      return { key: id, id, block, cells, vertical: true, w, h: SIZE.header + cells.length * SIZE.slot,
        titleW: textWidth(blockTitle(id, block), SIZE.small) };
    }
    cells = blockCells(block, before, ctx, id);
    let x = 0;
    for (const cell of cells) {
      cell.x = x;
      cell.y = SIZE.header;
      cell.h = SIZE.cell;
      x += cell.w;
    }
    const title = blockTitle(id, block);
    const w = Math.max(x, textWidth(title, SIZE.small) + 22);
    if (w > x) cells[cells.length - 1].w += w - x;
    return { key: id, id, block, cells, w, h: SIZE.header + SIZE.cell, titleW: textWidth(title, SIZE.small) };
  }

  function targetOf(value) {
    return pointerKind(value) === 'ref' ? value.ref : null;
  }

  // ---- Shapes ------------------------------------------------------------

  // The arrows between the blocks of one set, as [from, cellIndex, to].
  function edgesOf(ids, boxes) {
    const inSet = new Set(ids);
    const edges = [];
    for (const id of ids) {
      boxes.get(id).cells.forEach((cell, i) => {
        const to = cell.kind === 'pointer' ? targetOf(cell.value) : null;
        if (to !== null && inSet.has(to)) edges.push([id, i, to]);
      });
    }
    return edges;
  }

  // Connected parts of the pointer graph, each in the order of its oldest block.
  function components(ids, edges) {
    const parent = new Map(ids.map((id) => [id, id]));
    const find = (id) => {
      while (parent.get(id) !== id) {
        parent.set(id, parent.get(parent.get(id)));
        id = parent.get(id);
      }
      return id;
    };
    for (const [a, , b] of edges) parent.set(find(a), find(b));
    const groups = new Map();
    for (const id of ids) {
      const r = find(id);
      if (!groups.has(r)) groups.set(r, []);
      groups.get(r).push(id);
    }
    return [...groups.values()];
  }

  // Tells the shape of one part and places its blocks relative to (0, 0):
  // sets box.x, box.y and box.row, and returns the rows (for the lanes) and
  // how each edge is drawn.
  function shapeOf(ids, boxes, entries, expanded) {
    const edges = edgesOf(ids, boxes);
    const out = new Map(ids.map((id) => [id, []]));
    const into = new Map(ids.map((id) => [id, []]));
    for (const e of edges) {
      out.get(e[0]).push(e);
      into.get(e[2]).push(e);
    }
    // Where a drawing of the part starts: a block a variable points at, else
    // one nothing in the part points at, else the oldest.
    const starts = ids.filter((id) => entries.has(id)).sort((a, b) => entries.get(a) - entries.get(b))
      .concat(ids.filter((id) => into.get(id).length === 0), ids);

    return tableShape(ids, boxes, out, into) || listShape(ids, boxes, out, into, starts, edges, expanded) ||
      treeShape(ids, boxes, out, starts, edges) || chainRowsShape(ids, boxes, out, into, starts, edges);
  }

  function placeRow(chain, boxes, y, row) {
    let x = 0;
    for (const id of chain) {
      const box = boxes.get(id);
      box.x = x;
      box.y = y;
      box.row = row;
      x += box.w + SIZE.gap;
    }
  }

  // A chain: one row, each block pointing at the next. With `prev` pointers
  // back, a doubly linked list, its pairs of arrows drawn as pairs; with an
  // arrow from the last back to the first, a circular list.
  function listShape(ids, boxes, out, into, starts, edges, expanded) {
    const degreeOk = ids.every((id) => out.get(id).length <= 2 && into.get(id).length <= 2);
    if (!degreeOk) return null;
    const single = ids.every((id) => out.get(id).length <= 1 && into.get(id).length <= 1);
    const paired = edges.every(([a, , b]) => out.get(b).some((e) => e[2] === a)) &&
      ids.every((id) => new Set(out.get(id).map((e) => e[2])).size === out.get(id).length);
    if (!single && !paired) return null;
    // Where the row starts: where a variable points, or an end of the chain.
    let first;
    if (single) {
      first = ids.find((id) => into.get(id).length === 0) || starts[0];
    } else {
      const ends = ids.filter((id) => out.get(id).length <= 1);
      first = starts.find((id) => ends.includes(id)) || ends[0] || starts[0];
      if (ends.length === 0 && ids.length > 2 && ids.some((id) => out.get(id).length !== 2)) return null;
    }
    const chain = [first];
    const seen = new Set(chain);
    let nextField = -1;
    while (chain.length < ids.length) {
      const here = chain[chain.length - 1];
      const options = out.get(here).filter((e) => !seen.has(e[2]));
      const step = nextField >= 0 ? options.find((e) => e[1] === nextField) || options[0] : options[0];
      if (!step) return null;
      if (nextField < 0) nextField = step[1];
      chain.push(step[2]);
      seen.add(step[2]);
    }
    // A long chain shows its first and last blocks, and between them one
    // box that says how many it leaves out, which opens it.
    let shown = chain;
    const hidden = new Map();
    const key = 'list:' + chain[0];
    if (chain.length > SIZE.longChain && !expanded.has(key)) {
      const more = 'more:' + chain[0];
      const left = chain.slice(SIZE.chainHead, chain.length - SIZE.chainTail);
      boxes.set(more, { key: more, id: more, more: true, text: '\u2026 ' + left.length + ' more', expand: key, cells: [],
        w: textWidth('\u2026 ' + left.length + ' more') + 24, h: SIZE.header + SIZE.cell });
      for (const id of left) hidden.set(id, more);
      shown = chain.slice(0, SIZE.chainHead).concat(more, chain.slice(chain.length - SIZE.chainTail));
    }
    placeRow(shown, boxes, 0, 0);
    const position = new Map(chain.map((id, i) => [id, i]));
    const how = new Map();
    const doubly = !single;
    for (const e of edges) {
      const [a, , b] = e;
      if (position.get(b) === position.get(a) + 1) how.set(e, doubly ? 'forward' : 'straight');
      else if (position.get(b) === position.get(a) - 1 && doubly) how.set(e, 'backward');
      else if (position.get(b) === 0 && position.get(a) === chain.length - 1) how.set(e, 'loop');
      else how.set(e, 'route');
    }
    const shape = doubly ? 'doubly linked list' : how.size > 0 && [...how.values()].includes('loop') ? 'circular list' : 'list';
    return { shape, rows: [{ y: 0, h: boxes.get(first).h }], how, hidden, shown };
  }

  // A tree: a first block from which every block is reached once; the only
  // other arrows point back at a block's parent. With two child pointers, a
  // binary tree in order (left subtree left, right subtree right); with more,
  // each parent centred over its children.
  function treeShape(ids, boxes, out, starts, edges) {
    const tries = [...new Set(starts)].slice(0, 3);
    for (const rootId of tries) {
      const parentOf = new Map([[rootId, null]]);
      const depth = new Map([[rootId, 0]]);
      const queue = [rootId];
      const treeEdges = new Set();
      while (queue.length > 0) {
        const id = queue.shift();
        for (const e of out.get(id)) {
          if (!parentOf.has(e[2])) {
            parentOf.set(e[2], id);
            depth.set(e[2], depth.get(id) + 1);
            treeEdges.add(e);
            queue.push(e[2]);
          }
        }
      }
      if (parentOf.size !== ids.length) continue;
      const up = edges.filter((e) => !treeEdges.has(e));
      if (!up.every(([a, , b]) => parentOf.get(a) === b)) continue;
      // The fields that point at a parent are not children.
      const upNames = new Set(up.map(([a, i]) => boxes.get(a).cells[i].name));
      const childCells = (id) => boxes.get(id).cells.map((cell, i) => [cell, i])
        .filter(([cell]) => (cell.kind === 'pointer' || cell.kind === 'nullrun') && !upNames.has(cell.name));
      const childOf = (id, i) => {
        const e = out.get(id).find((edge) => edge[1] === i && treeEdges.has(edge));
        return e ? e[2] : null;
      };
      const binary = ids.every((id) => childCells(id).length === 2);
      const column = new Map();
      let next = 0;
      if (binary) {
        const visit = (id) => {
          const [left, right] = childCells(id).map(([, i]) => childOf(id, i));
          if (left !== null) visit(left);
          column.set(id, next++);
          if (right !== null) visit(right);
        };
        visit(rootId);
      } else {
        const visit = (id) => {
          const children = childCells(id).map(([, i]) => childOf(id, i)).filter((c) => c !== null);
          if (children.length === 0) {
            column.set(id, next++);
            return;
          }
          children.forEach(visit);
          column.set(id, (column.get(children[0]) + column.get(children[children.length - 1])) / 2);
        };
        visit(rootId);
      }
      // In order, two blocks of one level are two columns apart or more, so
      // a column is half a block wide; a parent centred over its children
      // needs whole ones.
      const colW = (Math.max(...ids.map((id) => boxes.get(id).w)) + 14) / (binary ? 2 : 1);
      const rowH = Math.max(...ids.map((id) => boxes.get(id).h));
      const levels = Math.max(...depth.values()) + 1;
      const rows = [];
      for (let d = 0; d < levels; d++) rows.push({ y: d * (rowH + SIZE.levelGap), h: rowH });
      for (const id of ids) {
        const box = boxes.get(id);
        box.row = depth.get(id);
        box.x = column.get(id) * colW;
        box.y = rows[box.row].y;
      }
      const how = new Map();
      for (const e of edges) how.set(e, treeEdges.has(e) ? 'down' : 'up');
      return { shape: binary ? 'binary tree' : 'tree', rows, how };
    }
    return null;
  }

  // A column of slots (an array of pointers: hash buckets, adjacency lists)
  // whose slots each start a chain: each chain runs right from its slot.
  function tableShape(ids, boxes, out, into) {
    const table = ids.find((id) => boxes.get(id).vertical);
    if (table === undefined || into.get(table).length > 0) return null;
    const rest = ids.filter((id) => id !== table);
    if (!rest.every((id) => out.get(id).length <= 1 && into.get(id).length <= 1)) return null;
    const tableBox = boxes.get(table);
    tableBox.x = 0;
    tableBox.y = 0;
    tableBox.row = 0;
    const how = new Map();
    const placed = new Set();
    const rows = [];
    let y = 0;
    const chainH = Math.max(0, ...rest.map((id) => boxes.get(id).h));
    // Each slot with a chain is made tall enough for it.
    for (const cell of tableBox.cells) {
      const start = cell.kind === 'pointer' ? targetOf(cell.value) : null;
      cell.y = SIZE.header + y;
      if (start === null || !boxes.has(start) || placed.has(start)) {
        cell.h = SIZE.slot;
        y += SIZE.slot;
        continue;
      }
      const chain = [];
      let id = start;
      while (id !== null && !placed.has(id) && boxes.has(id) && id !== table) {
        placed.add(id);
        chain.push(id);
        const e = out.get(id)[0];
        id = e ? e[2] : null;
      }
      cell.h = chainH + SIZE.lane;
      const row = rows.length + 1;
      let x = tableBox.w + SIZE.gap;
      for (const c of chain) {
        const box = boxes.get(c);
        box.x = x;
        box.y = cell.y + SIZE.lane / 2;
        box.row = row;
        x += box.w + SIZE.gap;
      }
      rows.push({ y: cell.y + SIZE.lane / 2, h: chainH, leftBlocked: true });
      y += cell.h;
    }
    if (placed.size !== rest.length) return null;
    tableBox.h = SIZE.header + y;
    for (const e of out.get(table)) how.set(e, 'straight');
    for (const id of rest) for (const e of out.get(id)) how.set(e, 'straight');
    return { shape: 'table', rows: [{ y: 0, h: SIZE.header }].concat(rows), how, tall: table };
  }

  // Anything else (shared blocks, cycles, graphs): rows of chains. The
  // first row is the chain from where the drawing starts; a block reached
  // another way starts a chain in a row of its own below, under the block
  // that points at it (or beside the block it points at). An arrow to the
  // row just above or below runs straight through the gap between them.
  function chainRowsShape(ids, boxes, out, into, starts, edges) {
    const placed = new Set();
    const rows = [];
    const rowH = Math.max(...ids.map((id) => boxes.get(id).h));
    const chainFrom = (id) => {
      const chain = [];
      let field = -1;
      while (id !== null && !placed.has(id)) {
        placed.add(id);
        chain.push(id);
        const options = out.get(id).filter((e) => !placed.has(e[2]));
        const next = options.find((e) => e[1] === field) || options[0];
        if (next && field < 0) field = next[1];
        id = next ? next[2] : null;
      }
      return chain;
    };
    const addRow = (chain, x) => {
      const y = rows.length * (rowH + SIZE.levelGap);
      placeRow(chain, boxes, y, rows.length);
      for (const id of chain) boxes.get(id).x += Math.max(0, x);
      rows.push({ y, h: rowH });
    };
    const queue = [...new Set(starts)];
    addRow(chainFrom(queue[0]), 0);
    for (let r = 0; r < rows.length || queue.length > 0; r++) {
      // What the rows so far point at, then any start left over.
      let found = null;
      for (const id of ids) {
        if (!placed.has(id)) continue;
        const e = out.get(id).find((edge) => !placed.has(edge[2]));
        if (e) {
          found = [e[2], boxes.get(id).x];
          break;
        }
      }
      if (!found) {
        const left = queue.find((id) => !placed.has(id));
        if (left === undefined) break;
        const to = out.get(left).find((e) => placed.has(e[2]));
        found = [left, to ? boxes.get(to[2]).x - boxes.get(left).w - SIZE.gap : 0];
      }
      addRow(chainFrom(found[0]), found[1]);
    }
    const how = new Map();
    for (const e of edges) {
      const a = boxes.get(e[0]);
      const b = boxes.get(e[2]);
      if (b.row === a.row && b.x > a.x && !ids.some((id) => boxes.get(id).row === a.row && boxes.get(id).x > a.x &&
        boxes.get(id).x < b.x)) {
        how.set(e, 'straight');
      } else if (b.row === a.row + 1) how.set(e, 'down');
      else if (b.row === a.row - 1) how.set(e, 'up');
      else how.set(e, 'route');
    }
    return { shape: 'graph', rows, how };
  }

  // ---- The whole step ----------------------------------------------------

  // Every pointer held by the frames and globals, with where its slot is.
  function rootPointers(frameBoxes) {
    const found = [];
    for (const f of frameBoxes) {
      for (const row of f.rows) {
        if (row.kind === 'pointer') found.push({ frame: f, row });
      }
    }
    return found;
  }

  function reachable(heap, starts) {
    const seen = new Set();
    const queue = [];
    const visit = (id) => {
      if (id !== null && heap[id] && !seen.has(id)) {
        seen.add(id);
        queue.push(id);
      }
    };
    starts.forEach(visit);
    const walk = (value) => {
      const kind = pointerKind(value);
      if (kind === 'ref') visit(value.ref);
      else if (kind) return;
      else if (Array.isArray(value)) value.forEach(walk);
      else if (value !== null && typeof value === 'object') Object.values(value).forEach(walk);
    };
    while (queue.length > 0) {
      const block = heap[queue.shift()];
      walk(block.fields || block.items || block.value);
    }
    return seen;
  }

  function pointersOfValue(value, found) {
    const kind = pointerKind(value);
    if (kind === 'ref') found.push(value.ref);
    else if (kind) return found;
    else if (Array.isArray(value)) value.forEach((v) => pointersOfValue(v, found));
    else if (value !== null && typeof value === 'object') Object.values(value).forEach((v) => pointersOfValue(v, found));
    return found;
  }

  // options: expanded (a Set of keys of values shown whole), framesWidth (the
  // least width of the frames' column, so that the heap stays in place while
  // calls come and go).
  function layoutStep(step, previous, options) {
    const opts = options || {};
    const ctx = { expanded: opts.expanded || new Set(), frames: step.frames, compare: previous !== null && previous !== undefined };
    const heap = step.heap || {};
    const previousHeap = previous ? previous.heap || {} : null;
    const frameBoxes = layoutFrames(step, previous || null, ctx);

    // The frames' column.
    const framesW = Math.max(opts.framesWidth || 0, ...frameBoxes.map((f) => f.w), 0);
    let fy = 8;
    for (const f of frameBoxes) {
      f.x = SIZE.left;
      f.y = fy;
      f.w = framesW;
      fy += f.h + 10;
    }
    const heapLeft = SIZE.left + framesW + SIZE.corridor;

    // Which blocks the program can still reach; the rest is lost, but for the
    // characters of a long std::string, which belong to the string.
    const roots = rootPointers(frameBoxes);
    const starts = [];
    for (const f of [step.globals || {}, ...step.frames.map((fr) => fr.locals || {})]) {
      for (const v of Object.values(f)) pointersOfValue(v, starts);
    }
    const live = reachable(heap, starts);
    const ids = Object.keys(heap).sort((a, b) => serial(a) - serial(b));
    // Lost is the tracer's word, which looks for pointers as valgrind does,
    // in registers and temporaries too; a block that no variable shown here
    // reaches may still be held by one of those.
    const lost = ids.filter((id) => Values.isLost(heap[id]));
    const strings = ids.filter((id) => !live.has(id) && !lost.includes(id) && heap[id].string === true);
    const held = ids.filter((id) => !live.has(id) && !lost.includes(id) && heap[id].string !== true);

    const boxes = new Map();
    for (const id of ids) {
      const before = previousHeap ? previousHeap[id] : undefined;
      const box = makeBox(id, heap[id], before, Object.assign({}, ctx, { compare: !!previousHeap && before !== undefined }));
      box.isNew = previousHeap !== null && (before === undefined || before.type !== heap[id].type);
      box.lost = lost.includes(id);
      boxes.set(id, box);
    }

    // Bands are stacked in the order of the slots that point into them; one
    // that an element of an array points at (a bucket of a table) is placed
    // level with its slot, so that its chain runs right from it.
    const entryY = new Map();
    const entryLevel = new Set();
    for (const { frame, row } of roots) {
      const to = targetOf(row.value);
      if (to !== null && heap[to] && !entryY.has(to)) {
        entryY.set(to, frame.y + row.y + SIZE.row / 2);
        if (row.name.startsWith('[')) entryLevel.add(to);
      }
    }

    const bands = [];
    const hiddenBy = new Map();
    const boxOf = (id) => boxes.get(hiddenBy.has(id) ? hiddenBy.get(id) : id);
    const addBands = (set, kind, heading) => {
      if (set.length === 0) return;
      const parts = components(set, edgesOf(set, boxes));
      parts.forEach((whole, i) => {
        let part = whole;
        const entries = new Map(part.filter((id) => entryY.has(id)).map((id) => [id, entryY.get(id)]));
        const shape = shapeOf(part, boxes, entries, ctx.expanded);
        // The blocks a long chain leaves out are not drawn; what points at
        // them points at the box that stands for them.
        if (shape.hidden && shape.hidden.size > 0) {
          for (const [id, more] of shape.hidden) {
            hiddenBy.set(id, more);
            boxes.delete(id);
          }
          part = shape.shown;
        }
        const anchor = Math.min(...part.map((id) => entryY.has(id) ? entryY.get(id) : Infinity));
        const level = part.some((id) => entryLevel.has(id) && entryY.get(id) === anchor);
        bands.push({ kind, part, shape, anchor, level, heading: i === 0 ? heading : '', first: serial(part[0]) });
      });
    };
    addBands(ids.filter((id) => live.has(id)), 'live', '');
    addBands(strings, 'string', 'The characters of a long std::string, kept in a block of its own:');
    addBands(held, 'string', 'Blocks held only by a value the page does not show (a temporary):');

    // Deleted blocks that pointers still point at.
    const ghosts = [];
    const ghostKeys = new Set();
    const noteGhost = (value) => {
      if (pointerKind(value) === 'dangling' && !ghostKeys.has(value.dangling)) {
        ghostKeys.add(value.dangling);
        ghosts.push(value.dangling);
      }
    };
    for (const { row } of roots) noteGhost(row.value);
    for (const box of boxes.values()) for (const cell of box.cells) noteGhost(cell.value);

    bands.sort((a, b) => a.anchor - b.anchor || a.first - b.first);
    if (ghosts.length > 0) {
      const part = ghosts.map((id) => 'ghost:' + id);
      for (const id of ghosts) {
        boxes.set('ghost:' + id, { key: 'ghost:' + id, id, ghost: true, cells: [], w: 76, h: SIZE.header + SIZE.cell });
      }
      placeRow(part, boxes, 0, 0);
      bands.push({ kind: 'ghost', part, shape: { shape: 'deleted', rows: [{ y: 0, h: SIZE.header + SIZE.cell }], how: new Map() },
        anchor: Infinity, heading: 'Deleted blocks that pointers still point at (dangling pointers):' });
    }
    addBands(lost, 'lost', 'Lost blocks: nothing points to them any more, so they can never be deleted (a leak):');

    // Bands top to bottom, each with lanes above and below its rows.
    let cursor = 8;
    const rows = [];
    let right = heapLeft;
    for (const band of bands) {
      const headingH = band.heading ? SIZE.heading : 0;
      const firstRow = band.shape.rows[0];
      let top = cursor;
      // Level with the slot that points into it, if that is further down.
      if (band.level) {
        const entryBox = band.part.map((id) => boxes.get(id)).find((b) => entryY.has(b.id) && b.row === 0);
        const middle = entryBox ? entryBox.y + SIZE.header + SIZE.cell / 2 : firstRow.y + SIZE.header + SIZE.cell / 2;
        top = Math.max(cursor, band.anchor - middle - headingH - SIZE.lane);
      }
      band.top = top;
      band.headingY = top;
      const originY = top + headingH + SIZE.lane;
      for (const id of band.part) {
        const box = boxes.get(id);
        box.x += heapLeft;
        box.y += originY;
        box.band = band;
        right = Math.max(right, box.x + box.w);
      }
      band.rows = band.shape.rows.map((r, i) => ({
        y: r.y + originY, h: r.h, index: i, band, leftBlocked: !!r.leftBlocked,
        laneAbove: r.y + originY - SIZE.lane, laneBelow: r.y + originY + r.h,
      }));
      for (const id of band.part) boxes.get(id).rowRef = band.rows[boxes.get(id).row];
      rows.push(...band.rows);
      const bottom = Math.max(...band.part.map((id) => boxes.get(id).y + boxes.get(id).h));
      band.bottom = bottom;
      if (band.heading) right = Math.max(right, heapLeft + textWidth(band.heading, 6.6));
      cursor = bottom + SIZE.lane + 6;
    }
    const framesBottom = frameBoxes.length > 0 ? frameBoxes[frameBoxes.length - 1].y + frameBoxes[frameBoxes.length - 1].h : 0;

    // ---- Arrows ----
    const rightCorridor = right + 14;
    let lanes = 0;
    let corridorLanes = 0;
    let maxRight = right;
    let maxBottom = Math.max(cursor, framesBottom + 8);
    const laneY = (top) => top + 6 + (lanes++ % 4) * 4;
    const rightX = () => {
      const x = rightCorridor + (corridorLanes++ % 6) * 5;
      maxRight = Math.max(maxRight, x + 8);
      return x;
    };
    const arrows = [];
    // Into the right end of a box's title line, which its name leaves free.
    const entry = (box, lane) => [[box.x + box.w - 8 - (lane % 3) * 5, box.y]];

    // From a point on a lane at height y, to the top of `box`.
    const down = (points, box, fromRight) => {
      const row = box.rowRef;
      const at = row.laneAbove;
      const x0 = points[points.length - 1][0];
      if (row.leftBlocked && !fromRight) {
        // Over the top of its band, round by the right, then in from the right.
        const y1 = laneY(row.band.rows[0].laneAbove);
        const cx = rightX();
        points.push([x0, y1], [cx, y1]);
      }
      const y = laneY(at);
      const [ex, ey] = entry(box, lanes)[0];
      points.push([points[points.length - 1][0], y], [ex, y], [ex, ey]);
      return points;
    };

    // A variable's arrow: straight when its target starts a row level with
    // the slot, else through the corridor.
    for (const { frame, row } of roots) {
      const kind = row.pointer;
      const x = frame.x + frame.w - 12;
      const y = frame.y + row.y + SIZE.row / 2;
      row.dot = [x, y];
      let target = null;
      if (kind === 'ref') target = boxOf(row.value.ref);
      else if (kind === 'dangling') target = boxes.get('ghost:' + row.value.dangling);
      const arrowKind = kind === 'dangling' ? 'dangling' : frame.index <= 0 ? 'main' : 'call';
      if (kind === 'frame' || kind === 'global') {
        const f = frameBoxes.find((b) => b.key === (kind === 'global' ? 'global' : 'frame:' + row.value.frame));
        const name = kind === 'global' ? row.value.global : row.value.local;
        const targetRow = f && f.rows.find((r) => r.depth === 0 && r.name === name);
        if (!f || !targetRow) continue;
        const ty = f.y + targetRow.y + SIZE.row / 2;
        const cx = SIZE.left + framesW + 8 + (corridorLanes++ % 6) * 5;
        arrows.push({ kind: 'call', from: frame.key, to: f.key, toRow: name,
          points: [[x, y], [cx, y], [cx, ty], [f.x + f.w, ty]] });
        continue;
      }
      if (!target) continue;
      const rowTop = target.y + SIZE.header;
      const firstInRow = !target.ghost && target.rowRef && ![...boxes.values()].some((b) => b !== target &&
        b.rowRef === target.rowRef && b.x < target.x);
      if (firstInRow && !target.rowRef.leftBlocked && y > rowTop + 2 && y < target.y + target.h - 2) {
        arrows.push({ kind: arrowKind, from: frame.key, to: target.key, points: [[x, y], [target.x, y]] });
        continue;
      }
      const cx = SIZE.left + framesW + 8 + (corridorLanes++ % 6) * 5;
      arrows.push({ kind: arrowKind, from: frame.key, to: target.key, points: down([[x, y], [cx, y]], target, false) });
    }

    // The blocks' arrows, by the shape's plan.
    const plans = new Map();
    for (const band of bands) for (const [e, how] of band.shape.how) plans.set(e[0] + '/' + e[1], how);
    for (const box of boxes.values()) {
      if (box.more) {
        // From the box of the blocks left out to the first block after them.
        const next = box.rowRef && [...boxes.values()].filter((b) => b.rowRef === box.rowRef && b.x > box.x)
          .sort((a, b) => a.x - b.x)[0];
        const y = box.y + SIZE.header + SIZE.cell / 2;
        if (next) arrows.push({ kind: 'link', from: box.key, to: next.key, points: [[box.x + box.w, y], [next.x, y]] });
        continue;
      }
      if (box.ghost) continue;
      box.cells.forEach((cell, i) => {
        if (cell.kind !== 'pointer') return;
        const cx = box.x + cell.x + cell.w / 2;
        const cy = box.y + cell.y + (box.vertical ? cell.h / 2 : 10 + (SIZE.cell - 10) / 2);
        let how = plans.get(box.id + '/' + i) || 'route';
        const dy = how === 'forward' ? -5 : how === 'backward' ? 5 : 0;
        cell.dot = [cx, cy + dy];
        if (cell.pointer === 'null') return;
        let target = null;
        if (cell.pointer === 'ref') target = boxOf(cell.value.ref);
        else if (cell.pointer === 'dangling') target = boxes.get('ghost:' + cell.value.dangling);
        if (!target) return;
        const kind = cell.pointer === 'dangling' ? 'dangling' : 'link';
        const base = { kind, from: box.key, cell: i, to: target.key };
        const [sx, sy] = cell.dot;
        if (box.vertical && how === 'straight') {
          const ty = target.y + SIZE.header + SIZE.cell / 2;
          arrows.push(Object.assign(base, { points: [[sx, sy], [box.x + box.w + 6, sy], [box.x + box.w + 6, ty], [target.x, ty]] }));
        } else if (how === 'straight' && target.y === box.y && target.x > box.x && i < box.cells.length - 1) {
          // From a cell before the last: under the cells after it, into the
          // next block's left side.
          const below = box.y + box.h + 8;
          const gx = target.x - SIZE.gap / 2;
          arrows.push(Object.assign(base, { points: [[sx, sy], [sx, below], [gx, below], [gx, sy], [target.x, sy]] }));
        } else if (how === 'straight' && target.y === box.y && target.x > box.x) {
          arrows.push(Object.assign(base, { points: [[sx, sy], [target.x, sy]] }));
        } else if (how === 'forward' && i < box.cells.length - 1) {
          const below = box.y + box.h + 8;
          const gx = target.x - SIZE.gap / 2 - 4;
          arrows.push(Object.assign(base, { points: [[sx, sy], [sx, below], [gx, below], [gx, sy], [target.x, sy]] }));
        } else if (how === 'forward') {
          arrows.push(Object.assign(base, { points: [[sx, sy], [target.x, sy]] }));
        } else if (how === 'backward' && i > 0) {
          // From a cell after the first: under the cells before it.
          const below = box.y + box.h + 14;
          const gx = target.x + target.w + SIZE.gap / 2 + 4;
          arrows.push(Object.assign(base, { points: [[sx, sy], [sx, below], [gx, below], [gx, sy], [target.x + target.w, sy]] }));
        } else if (how === 'backward') {
          arrows.push(Object.assign(base, { points: [[sx, sy], [target.x + target.w, sy]] }));
        } else if (how === 'down' && target.y > box.y) {
          arrows.push(Object.assign(base, { points: [[sx, sy], [sx, box.y + box.h], [target.x + target.w / 2, target.y]] }));
        } else if (how === 'up' && target.y < box.y && box.x + cell.x + cell.w > box.x + box.titleW + 2) {
          // Up along the cell's right side, past its name, then straight
          // through the gap to the bottom of the block above.
          const ex = box.x + cell.x + cell.w;
          const tx = Math.min(Math.max(ex, target.x + 6), target.x + target.w - 6);
          arrows.push(Object.assign(base, { points: [[sx, sy], [ex, sy], [ex, box.y], [tx, target.y + target.h]] }));
        } else if (how === 'loop') {
          const y1 = laneY(box.rowRef.laneBelow);
          const tx = target.x + 12;
          arrows.push(Object.assign(base, { points: [[sx, sy], [sx, y1], [tx, y1], [tx, target.y + target.h]] }));
        } else {
          // Down into the lane under its row, right into the corridor right
          // of everything, then along the lane above the target's row.
          const y1 = laneY(box.rowRef ? box.rowRef.laneBelow : box.y + box.h);
          const cx = rightX();
          arrows.push(Object.assign(base, { points: down([[sx, sy], [sx, y1], [cx, y1]], target, true) }));
        }
      });
    }
    for (const a of arrows) {
      for (const [px, py] of a.points) {
        maxRight = Math.max(maxRight, px + 8);
        maxBottom = Math.max(maxBottom, py + 8);
      }
    }

    const headings = bands.filter((b) => b.heading).map((b) => ({ x: heapLeft, y: b.headingY + 13, text: b.heading, kind: b.kind }));
    const shapes = bands.filter((b) => b.kind === 'live').map((b) => ({ shape: b.shape.shape, blocks: b.part.slice() }));
    return {
      width: Math.ceil(Math.max(maxRight, SIZE.left + framesW + 8) + 8),
      height: Math.ceil(maxBottom + 8),
      frames: frameBoxes,
      blocks: [...boxes.values()],
      arrows,
      headings,
      shapes,
      heapLeft,
      framesWidth: framesW,
    };
  }

  // The width the frames' column needs at a step; the page keeps the
  // widest of a trace's steps, so the heap does not jump sideways.
  function framesWidth(step) {
    const boxes = layoutFrames(step, null, { expanded: new Set(), frames: step.frames });
    return Math.max(0, ...boxes.map((f) => f.w));
  }

  // The blocks nothing the program holds leads to any more.
  function lostBlocks(step) {
    const heap = step.heap || {};
    return new Set(Object.keys(heap).filter((id) => Values.isLost(heap[id])));
  }

  const api = { layoutStep, lostBlocks, framesWidth, pointerKind, valueText, blockName, blockTitle, isMore, SIZE };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else window.StepperLayout = api;
})();
