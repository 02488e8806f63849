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
  // dagre (vendored): the layered layout of what has no simpler shape.
  const Dagre = typeof module === 'object' && module.exports ? require('./vendor/dagre.js') : window.dagre;

  // Sizes in pixels. Texts are monospace, so a width follows from a length.
  const SIZE = {
    char: 7.9, // 13px DejaVu Sans Mono
    small: 6.1, // 10px
    blockChar: 8.5, // 14px, a block's values (stepper.css)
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
    room: 3, // blocks of room left of a list for blocks still to come in front of it
    cellsWidth: 360, // a line of a frame's cells, unless two cells are wider
    roomSlack: 40, // with each block of that room, for a wider block
  };

  // The list of none, shared: never added to.
  const NONE = [];

  // A line of a frame's cells: a lane for arrows, the indices, the cells.
  const CELL_LINE = 6 + 12 + SIZE.row;

  // The height a band of one row of blocks takes, lanes included.
  const BAND = 2 * SIZE.lane + SIZE.header + SIZE.cell + 6;

  // Asked of nearly every value at every step: no array made.
  function hasOnlyKeys(object, keys) {
    for (const key in object) if (!keys.includes(key)) return false;
    return true;
  }

  const REF_KEYS = ['ref', 'path', 'offset'];
  const DANGLING_KEYS = ['dangling', 'path', 'offset'];
  const FRAME_KEYS = ['frame', 'local', 'path', 'offset'];
  const GLOBAL_KEYS = ['global', 'path', 'offset'];
  const TEXT_KEYS = ['text'];
  const FUNCTION_KEYS = ['function'];
  const INVALID_KEYS = ['invalid'];
  const MORE_KEYS = ['more'];

  // The format's pointer forms (docs/trace/FORMAT.md); any other object is a
  // struct held by value.
  function pointerKind(value) {
    if (value === null) return 'null';
    if (typeof value !== 'object' || Array.isArray(value)) return '';
    if (typeof value.ref === 'string' && hasOnlyKeys(value, REF_KEYS)) return 'ref';
    if (typeof value.dangling === 'string' && hasOnlyKeys(value, DANGLING_KEYS)) return 'dangling';
    if (typeof value.frame === 'number' && typeof value.local === 'string' &&
        hasOnlyKeys(value, FRAME_KEYS)) {
      return 'frame';
    }
    if (typeof value.global === 'string' && hasOnlyKeys(value, GLOBAL_KEYS)) return 'global';
    if (typeof value.text === 'string' && hasOnlyKeys(value, TEXT_KEYS)) return 'text';
    if (typeof value.function === 'string' && hasOnlyKeys(value, FUNCTION_KEYS)) return 'function';
    if (value.invalid === true && hasOnlyKeys(value, INVALID_KEYS)) return 'invalid';
    return '';
  }

  // Pointers drawn as arrows (or as NULL) rather than written out.
  function isArrowKind(kind) {
    return kind === 'ref' || kind === 'dangling' || kind === 'frame' || kind === 'global';
  }

  function isMore(value) {
    return value !== null && typeof value === 'object' && typeof value.more === 'number' &&
      hasOnlyKeys(value, MORE_KEYS);
  }

  function isStruct(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value) && !pointerKind(value) &&
      !isMore(value) && !Values.isContainer(value) && !Values.isScalar(value);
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
    if (Values.isScalar(value)) return Values.scalarText(value);
    if (Values.isContainer(value)) return Values.containerText(value, (item) => valueText(item, frames));
    if (typeof value === 'string') return JSON.stringify(value);
    if (Array.isArray(value)) return '[' + value.map((item) => valueText(item, frames)).join(', ') + ']';
    if (value !== null && typeof value === 'object') {
      return '{' + Object.keys(value).map((key) => key + ': ' + valueText(value[key], frames)).join(', ') + '}';
    }
    return String(value);
  }

  const same = Values.same;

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
  // grid, an array of structs a table. A library container is drawn as the
  // array it holds, under a caption that names it; a map as a key -> value
  // table, or a row per key when its values are pointers or compound.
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
    if (Values.isContainer(value) && Array.isArray(value.entries)) {
      mapRows(row, value, previous, ctx, rows);
      return;
    }
    if (isSequence(value)) {
      const before = isSequence(previous) ? itemsOf(previous) : undefined;
      arrayRows(row, itemsOf(value), before, ctx, rows, containerCaption(value));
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

  // An array, or a library container of elements (a vector, a set, a stack):
  // both are drawn as their elements. An optional is written as text.
  function isSequence(value) {
    return Array.isArray(value) || (Values.isContainer(value) && Array.isArray(value.items) && value.container !== 'optional');
  }

  function itemsOf(value) {
    return Array.isArray(value) ? value : value.items;
  }

  // Written beside a container's name: its kind and where its ends are.
  function containerCaption(value) {
    if (Array.isArray(value)) return '';
    const ends = { stack: ', top at the right', queue: ', front at the left', priority_queue: ', the heap\'s order' };
    const count = value.items.filter((v) => !isMore(v)).length + value.items.filter(isMore).reduce((n, v) => n + v.more, 0);
    if (count === 0) return value.container + ', empty';
    return value.container + ' of ' + count + (ends[value.container] || '');
  }

  // The elements beyond the first 256, which the trace leaves out, in words.
  function untraced(more) {
    return more ? 'and ' + more.more + ' more, not in the trace' : '';
  }

  function arrayRows(row, value, previous, ctx, rows, caption) {
    const { depth, key } = row;
    const items = value.filter((v) => !isMore(v));
    const more = value.find(isMore);
    const sub = (name, item, before, path) => variableRows(name, item, before, depth + 1, key + path, ctx, rows);
    if (isPointerList(value)) {
      rows.push(Object.assign(row, { kind: 'label', text: caption }));
      const expanded = ctx.expanded.has(key);
      for (const [from, to, run] of slotRuns(items, expanded)) {
        if (run) {
          rows.push({ name: '[' + from + '..' + to + ']', depth: depth + 1, key: key + '[' + from + ']', kind: 'nullrun',
            text: (to - from + 1) + ' \u00d7 NULL', expand: key, changed: false, h: SIZE.row, from, to });
        } else {
          sub('[' + from + ']', items[from], Array.isArray(previous) ? previous[from] : undefined, '[' + from + ']');
          // A slot that points into the heap is as tall as a row of
          // blocks, so that the chain it starts can run right from it.
          if (pointerKind(items[from]) === 'ref') rows[rows.length - 1].h = BAND;
        }
      }
      if (more) rows.push({ name: '', depth: depth + 1, kind: 'text', text: '\u2026 ' + untraced(more), h: SIZE.row });
      if (expanded && slotRuns(items, false).some(([, , run]) => run)) {
        rows.push({ name: '', depth: depth + 1, key: key + '/fold', kind: 'nullrun', text: 'fold the runs of NULL', expand: key,
          changed: false, h: SIZE.row });
      }
      return;
    }
    if (items.length > 0 && items.every((v) => isSequence(v) && itemsOf(v).every((w) => !isCompound(w)))) {
      rows.push(withUntraced(Object.assign(row, gridOf(items.map(itemsOf), key, ctx), { caption }), more));
      return;
    }
    if (items.length > 0 && items.every(isStruct) && items.every((v) => Object.values(v).every((w) => !isCompound(w)))) {
      rows.push(withUntraced(Object.assign(row, tableOf(items, key, ctx), { caption }), more));
      return;
    }
    if (items.some(isCompound)) {
      // Elements that are themselves containers or structs: a row each.
      rows.push(Object.assign(row, { kind: 'label', text: caption, changed: false }));
      const expanded = ctx.expanded.has(key);
      const shown = expanded ? items.length : Math.min(items.length, SIZE.maxGrid);
      for (let i = 0; i < shown; i++) sub('[' + i + ']', items[i], Array.isArray(previous) ? previous[i] : undefined, '[' + i + ']');
      if (shown < items.length) {
        rows.push({ name: '', depth: depth + 1, key: key + '/more', kind: 'nullrun', text: '\u2026 ' + (items.length - shown) + ' more',
          expand: key, changed: false, h: SIZE.row });
      }
      if (more) rows.push({ name: '', depth: depth + 1, kind: 'text', text: untraced(more), h: SIZE.row });
      return;
    }
    rows.push(Object.assign(row, cellsOf(items, more, key, ctx, previous), { caption }));
  }

  // A grid or a table of an array longer than the trace holds: the rest, in
  // words, on a line under it.
  function withUntraced(row, more) {
    if (!more) return row;
    return Object.assign(row, { untraced: untraced(more), h: row.h + SIZE.row });
  }

  // A value drawn in rows of its own rather than as one cell's text.
  function isCompound(value) {
    return isStruct(value) || isSequence(value) || (Values.isContainer(value) && Array.isArray(value.entries));
  }

  // A map: a table of keys and values; a row per key when a value is a
  // pointer (an arrow from its slot) or a compound value.
  function mapRows(row, value, previous, ctx, rows) {
    const { depth, key } = row;
    const entries = value.entries.filter((e) => !isMore(e));
    const more = value.entries.find(isMore);
    const count = entries.length + (more ? more.more : 0);
    const caption = value.container + (count === 0 ? ', empty' : ' of ' + count);
    const beforeOf = (k) => {
      if (!Values.isContainer(previous) || !Array.isArray(previous.entries)) return undefined;
      const found = previous.entries.find((e) => Array.isArray(e) && same(e[0], k));
      return found ? found[1] : undefined;
    };
    if (entries.length === 0) {
      rows.push(Object.assign(row, cellsOf([], more, key, ctx, []), { caption }));
      return;
    }
    const values = entries.map((e) => e[1]);
    if (isPointerList(values) || values.some(isCompound)) {
      rows.push(Object.assign(row, { kind: 'label', text: caption }));
      const expanded = ctx.expanded.has(key);
      const shown = expanded ? entries.length : Math.min(entries.length, SIZE.maxCells);
      for (let i = 0; i < shown; i++) {
        const path = '[' + keyText(entries[i][0]) + ']';
        variableRows(shorten(path), entries[i][1], beforeOf(entries[i][0]), depth + 1, key + path, ctx, rows);
        if (pointerKind(entries[i][1]) === 'ref') rows[rows.length - 1].h = BAND;
      }
      if (shown < entries.length) {
        rows.push({ name: '', depth: depth + 1, key: key + '/more', kind: 'nullrun', text: '\u2026 ' + (entries.length - shown) + ' more',
          expand: key, changed: false, h: SIZE.row });
      }
      if (more) rows.push({ name: '', depth: depth + 1, kind: 'text', text: untraced(more), h: SIZE.row });
      return;
    }
    const expanded = ctx.expanded.has(key);
    const shown = expanded ? entries : entries.slice(0, SIZE.maxCells);
    const texts = shown.map(([k, v]) => [shorten(valueText(k, ctx.frames)), shorten(valueText(v, ctx.frames))]);
    const keyW = Math.max(textWidth('key', SIZE.small) + 12, ...texts.map((t) => textWidth(t[0]) + 12));
    const valueW = Math.max(textWidth('value', SIZE.small) + 12, ...texts.map((t) => textWidth(t[1]) + 12));
    const arrowW = 22;
    const cut = shown.length < entries.length;
    rows.push(Object.assign(row, {
      kind: 'map', caption, texts, keyW, valueW, arrowW,
      paths: shown.map(([k]) => '[' + keyText(k) + ']'),
      changedAt: shown.map(([k, v]) => ctx.compare && !same(v, beforeOf(k))),
      more: cut ? { text: '\u2026 ' + (entries.length - shown.length) + ' more', expand: key } : null,
      less: expanded && entries.length > SIZE.maxCells ? { text: 'show fewer', expand: key } : null,
      untraced: untraced(more),
      h: 14 + shown.length * SIZE.row + (cut || (expanded && entries.length > SIZE.maxCells) ? SIZE.row : 0) + (more ? SIZE.row : 0) + 4,
      w: keyW + arrowW + valueW,
    }));
  }

  // A key as a path writes it: m["the"], m[3].
  function keyText(k) {
    return typeof k === 'string' ? JSON.stringify(k) : valueText(k);
  }

  // A row of cells, wrapped so that a line holds at most eight. Each line
  // has a lane over its indices, along which an arrow reaches a cell.
  function cellsOf(items, more, key, ctx, previous) {
    const expanded = ctx.expanded.has(key);
    const shown = expanded ? items : items.slice(0, SIZE.maxCells);
    const texts = shown.map((v) => shorten(valueText(v, ctx.frames)));
    const hidden = items.length - shown.length;
    const w = Math.max(26, ...texts.map((t) => textWidth(t) + 10));
    // Eight a line, fewer when they are wide (strings), so that a frame
    // stays about as wide as eight numbers.
    const perLine = Math.max(2, Math.min(8, Math.floor(SIZE.cellsWidth / w)));
    const cells = texts.map((text, i) => ({ text, index: i, x: (i % perLine) * w, line: Math.floor(i / perLine), w,
      full: valueText(shown[i], ctx.frames),
      changed: ctx.compare && Array.isArray(previous) && !same(shown[i], previous[i]) }));
    const lines = Math.max(1, Math.ceil(cells.length / perLine));
    const extra = [hidden > 0 || (expanded && items.length > SIZE.maxCells), !!more].filter(Boolean).length;
    return {
      kind: 'cells', cells, cellW: w, lines, empty: items.length === 0 && !more,
      more: hidden > 0 ? { text: '\u2026 ' + hidden + ' more', expand: key } : null,
      less: expanded && items.length > SIZE.maxCells ? { text: 'show fewer', expand: key } : null,
      untraced: untraced(more),
      h: 6 + lines * CELL_LINE + extra * SIZE.row,
      w: Math.max(Math.min(cells.length, perLine) * w, items.length === 0 ? textWidth('empty') + 16 : 0),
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

  // Rows drawn on lines of their own under the variable's name.
  function isBlockRow(row) {
    return row.kind === 'cells' || row.kind === 'grid' || row.kind === 'table' || row.kind === 'map';
  }

  // The widths of a frame's rows: of its names' column, of its values'
  // column and of its widest compound value.
  function rowWidths(rows) {
    let nameW = 0;
    let valueW = 0;
    let blockW = 0;
    for (const row of rows) {
      const indent = row.depth * 12;
      nameW = Math.max(nameW, indent + textWidth(row.name));
      if (isBlockRow(row)) {
        blockW = Math.max(blockW, indent + row.w + 16, indent + textWidth(row.untraced || '') + 16);
        const extra = row.more || row.less;
        if (extra) blockW = Math.max(blockW, indent + textWidth(extra.text) + 16);
        valueW = Math.max(valueW, textWidth(row.caption || '', SIZE.small));
      } else {
        valueW = Math.max(valueW, row.kind === 'pointer' ? 24 : textWidth(row.text || ''));
      }
    }
    return [nameW, valueW, blockW];
  }

  function frameWidth(title, where, nameW, valueW, blockW) {
    const titleW = textWidth(title) + textWidth(where, SIZE.small) + 24;
    return Math.max(titleW, nameW + valueW + 32, blockW, 150);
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
      const [nameW, valueW, blockW] = rowWidths(rows);
      const w = frameWidth(f.title, f.where, nameW, valueW, blockW);
      let h = SIZE.title + 4;
      for (const row of rows) {
        row.y = h;
        // A compound value goes on the lines under its name.
        if (isBlockRow(row)) row.y0 = h + SIZE.row;
        h += isBlockRow(row) ? SIZE.row + row.h : row.h;
      }
      if (rows.length === 0) h += SIZE.row;
      boxes.push({ key: f.key, title: f.title, where: f.where, index: f.index, active: !!f.active, rows, w, h: h + 4,
        none: rows.length === 0, nameW });
    }
    return boxes;
  }

  // ---- Blocks ------------------------------------------------------------

  // A block's cells, left to right: a struct's fields (a nested struct's as
  // "a.b"; an array's or a container's elements as "a[0]", "a[1]", a map's
  // as 'm["key"]'), or a single value or text. Each cell keeps its path in
  // the block (".next", "[2]", ".items[1]"), where a pointer into it ends.
  function blockCells(block, before, ctx, id) {
    const cells = [];
    const add = (name, value, old, path) => {
      const kind = pointerKind(value);
      if (kind && kind !== 'text' && kind !== 'function' && kind !== 'invalid') {
        cells.push({ name, kind: 'pointer', pointer: kind, value, path, changed: ctx.compare && !same(value, old) });
        return;
      }
      if (isSequence(value) && isPointerList(itemsOf(value))) {
        const items = itemsOf(value).filter((v) => !isMore(v));
        const olds = isSequence(old) ? itemsOf(old) : [];
        for (const [from, to, run] of slotRuns(items, ctx.expanded.has(id + '/' + path))) {
          if (run) {
            cells.push({ name: name + '[' + from + '..' + to + ']', kind: 'nullrun', text: (to - from + 1) + '\u00d7NULL',
              expand: id + '/' + path, path: path + '[' + from + ']', from, to });
          } else {
            add(name + '[' + from + ']', items[from], olds[from], path + '[' + from + ']');
          }
        }
        return;
      }
      if (isSequence(value)) {
        // An array or a container held in a field: a cell per element.
        const items = itemsOf(value).filter((v) => !isMore(v));
        const more = itemsOf(value).find(isMore);
        const olds = isSequence(old) ? itemsOf(old) : [];
        if (items.length === 0 && !more) {
          cells.push({ name: name || containerCaption(value) || 'array', kind: 'value', text: 'empty', full: containerCaption(value) || 'an empty array', path,
            changed: ctx.compare && !same(value, old), empty: true });
          return;
        }
        const key = id + '/' + path;
        const shown = ctx.expanded.has(key) ? items.length : Math.min(items.length, SIZE.maxCells);
        for (let i = 0; i < shown; i++) add(name + '[' + i + ']', items[i], olds[i], path + '[' + i + ']');
        moreCells(cells, items.length - shown, more, key);
        return;
      }
      if (Values.isContainer(value) && Array.isArray(value.entries)) {
        const entries = value.entries.filter((e) => !isMore(e));
        const more = value.entries.find(isMore);
        if (entries.length === 0 && !more) {
          cells.push({ name: name || value.container, kind: 'value', text: 'empty', full: value.container + ', empty', path,
            changed: ctx.compare && !same(value, old), empty: true });
          return;
        }
        const olds = Values.isContainer(old) && Array.isArray(old.entries) ? old.entries : [];
        const key = id + '/' + path;
        const shown = ctx.expanded.has(key) ? entries.length : Math.min(entries.length, SIZE.maxCells);
        for (let i = 0; i < shown; i++) {
          const at = '[' + keyText(entries[i][0]) + ']';
          const was = olds.find((e) => Array.isArray(e) && same(e[0], entries[i][0]));
          add(shorten(name + at), entries[i][1], was ? was[1] : undefined, path + at);
        }
        moreCells(cells, entries.length - shown, more, key);
        return;
      }
      if (isStruct(value)) {
        for (const field of Object.keys(value)) {
          add(name + '.' + field, value[field], old && typeof old === 'object' ? old[field] : undefined, path + '.' + field);
        }
        return;
      }
      const full = value === '' ? '""' : valueText(value);
      cells.push({ name, kind: 'value', text: shorten(full), full, path, changed: ctx.compare && !same(value, old) });
    };
    if (block.fields && typeof block.fields === 'object') {
      const old = before && before.fields ? before.fields : {};
      for (const name of Object.keys(block.fields)) add(name, block.fields[name], old[name], '.' + name);
    } else if (typeof block.text === 'string') {
      const full = JSON.stringify(block.text);
      cells.push({ name: block.type || 'char[]', kind: 'value', text: shorten(full), full, path: '',
        changed: ctx.compare && before !== undefined && before.text !== block.text });
    } else if (Array.isArray(block.items)) {
      const items = block.items.filter((v) => !isMore(v));
      const more = block.items.find(isMore);
      const old = before && Array.isArray(before.items) ? before.items : [];
      const expanded = ctx.expanded.has(id);
      const shown = expanded ? items.length : Math.min(items.length, SIZE.maxCells);
      for (let i = 0; i < shown; i++) add('[' + i + ']', items[i], old[i], '[' + i + ']');
      moreCells(cells, items.length - shown, more, id);
      if (items.length === 0 && !more) cells.push({ name: '', kind: 'value', text: 'empty', full: 'no elements', empty: true });
    } else if ('value' in block) {
      // A container made by new: its elements, as an array block's.
      const whole = isSequence(block.value) || (Values.isContainer(block.value) && Array.isArray(block.value.entries));
      add(whole ? '' : String(block.type), block.value, before ? before.value : undefined, '');
    } else {
      // No typed pointer holds it yet: the line that made it is still filling it in.
      const size = typeof block.size === 'number' ? ' (' + block.size + ' bytes)' : '';
      cells.push({ name: 'new block', kind: 'value', text: 'not filled in yet' + size });
    }
    for (const cell of cells) {
      const nameW = textWidth(cell.name, SIZE.small) + 8;
      cell.w = cell.kind === 'pointer' ? Math.max(30, nameW)
        : Math.max(34, nameW, textWidth(cell.text) + 12, textWidth(cell.text, SIZE.blockChar) + 6);
    }
    return cells;
  }

  // What a block's cells leave out: the elements the page folds away (a
  // box that opens them), then those the trace itself left out, in words.
  function moreCells(cells, hidden, more, key) {
    if (hidden > 0) cells.push({ name: '', kind: 'more', text: '\u2026 ' + hidden + ' more', expand: key });
    if (more) cells.push({ name: '', kind: 'more', text: '\u2026 ' + more.more + ' more, not traced', full: untraced(more) });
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
      if (more) cells.push({ name: '', kind: 'more', text: '\u2026 ' + more.more + ' more, not traced', full: untraced(more) });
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
    // Each block's arrows out and in, read and never changed; a block's
    // arrows out come one after another in edges.
    const out = new Map();
    const into = new Map();
    for (const id of ids) {
      out.set(id, NONE);
      into.set(id, NONE);
    }
    for (let at = 0, end = 0; at < edges.length; at = end) {
      while (end < edges.length && edges[end][0] === edges[at][0]) end++;
      out.set(edges[at][0], edges.slice(at, end));
    }
    for (const e of edges) {
      const list = into.get(e[2]);
      into.set(e[2], list === NONE ? [e] : [...list, e]);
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
    // Blocks of two pointers each, one chain of them: the start of a binary
    // tree, drawn as one, so that it keeps its shape as it grows.
    const pointers = (id) => boxes.get(id).cells.filter((c) => c.kind === 'pointer').length;
    // The same with a pointer back to the parent: every arrow may have one
    // back, yet it is a tree.
    if (single && !paired && ids.length > 1 && ids.every((id) => pointers(id) === 2)) return null;
    if (ids.length > 1 && ids.every((id) => pointers(id) === 3)) return null;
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
      // Each block of a doubly linked list is reached by the same field (a
      // tree with parent pointers, walked up then down, is not).
      const step = nextField >= 0 ? options.find((e) => e[1] === nextField) || (single ? options[0] : undefined) : options[0];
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
    const tries = [];
    for (const id of starts) {
      if (tries.length === 3) break;
      if (!tries.includes(id)) tries.push(id);
    }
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
      // A block that nothing points at and that points only at its parent
      // (one being unlinked, or not linked in yet) hangs under that parent.
      const hangers = new Map();
      for (const id of ids) {
        const ups = out.get(id);
        if (parentOf.has(id) || ups.length !== 1 || !parentOf.has(ups[0][2]) || edges.some((e) => e[2] === id)) continue;
        parentOf.set(id, ups[0][2]);
        depth.set(id, depth.get(ups[0][2]) + 1);
        if (!hangers.has(ups[0][2])) hangers.set(ups[0][2], []);
        hangers.get(ups[0][2]).push(id);
      }
      if (parentOf.size !== ids.length) continue;
      const up = edges.filter((e) => !treeEdges.has(e));
      if (!up.every(([a, , b]) => parentOf.get(a) === b)) continue;
      // The fields that point at a parent are not children.
      const upNames = new Set(up.map(([a, i]) => boxes.get(a).cells[i].name));
      // Asked for several times a block: made once.
      const children = new Map();
      const childCells = (id) => {
        if (!children.has(id)) {
          children.set(id, boxes.get(id).cells.map((cell, i) => [cell, i])
            .filter(([cell]) => (cell.kind === 'pointer' || cell.kind === 'nullrun') && !upNames.has(cell.name)));
        }
        return children.get(id);
      };
      // Walked down by a field that also points up: the root is a wrong one.
      if ([...treeEdges].some(([a, i]) => upNames.has(boxes.get(a).cells[i].name))) continue;
      const childOf = (id, i) => {
        const e = out.get(id).find((edge) => edge[1] === i && treeEdges.has(edge));
        return e ? e[2] : null;
      };
      const hanging = (id) => hangers.get(id) || NONE;
      const binary = ids.every((id) => childCells(id).length === 2);
      // One path down with arrows back up is a doubly linked list in the
      // middle of a change (a new block linked one way only), not a tree.
      if (!binary && up.length > 0 && ids.every((id) => out.get(id).filter((e) => treeEdges.has(e)).length <= 1)) return null;
      const column = new Map();
      let next = 0;
      if (binary) {
        const visit = (id) => {
          const [left, right] = childCells(id).map(([, i]) => childOf(id, i));
          // A hanging block on the side whose pointer to it was just cleared
          // (the step before says which, when both sides are NULL now).
          const leftName = childCells(id)[0][0].name;
          const was = (boxes.get(id).before || {}).fields || {};
          const leftBefore = (h) => targetOf(was[leftName]) === h;
          const onLeft = left !== null || hanging(id) === NONE ? NONE : right !== null ? hanging(id)
            : hanging(id).filter((h) => leftBefore(h) || !Object.values(was).some((v) => targetOf(v) === h));
          if (left !== null) visit(left);
          onLeft.forEach(visit);
          column.set(id, next++);
          if (right !== null) visit(right);
          if (hanging(id) !== NONE) hanging(id).filter((h) => !onLeft.includes(h)).forEach(visit);
        };
        visit(rootId);
      } else {
        const visit = (id) => {
          const children = childCells(id).map(([, i]) => childOf(id, i)).filter((c) => c !== null).concat(hanging(id));
          if (children.length === 0) {
            column.set(id, next++);
            return;
          }
          children.forEach(visit);
          column.set(id, (column.get(children[0]) + column.get(children[children.length - 1])) / 2);
        };
        visit(rootId);
      }
      if (column.size !== ids.length) continue;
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

  // Anything else (shared blocks, cycles, graphs): in layers, as dagre
  // orders them for the fewest crossings. An arrow along a row runs
  // straight; one to the row just above or below, through the gap between.
  function chainRowsShape(ids, boxes, out, into, starts, edges) {
    const rowH = Math.max(...ids.map((id) => boxes.get(id).h));
    // Blocks of one pointer each (a list in the middle of a change, two
    // lists that share their tail) stay rows of chains, the list in one row
    // as before the change; a block that points at two others makes a graph.
    const branches = ids.some((id) => new Set(out.get(id).map((e) => e[2])).size >= 2);
    const rows = Dagre && branches && ids.length > 2 ? layeredRows(ids, boxes, edges, rowH, out, starts)
      : chainRows(ids, boxes, out, starts, rowH);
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

  // dagre's layers, left to right as a list runs, so that a chain stays a
  // row: each layer a column, its blocks one above the other, on rows as
  // far apart as a tree's levels. dagre takes the blocks and the pointers in
  // the order given, so the same step gives the same drawing.
  function layeredRows(ids, boxes, edges, rowH, out, starts) {
    const pitch = rowH + SIZE.levelGap;
    const graph = new Dagre.graphlib.Graph({ multigraph: true });
    graph.setGraph({ rankdir: 'LR', nodesep: SIZE.levelGap, ranksep: SIZE.gap, marginx: 0, marginy: 0 });
    graph.setDefaultEdgeLabel(() => ({}));
    for (const id of ids) graph.setNode(id, { width: boxes.get(id).w, height: rowH });
    // Of two blocks that point at each other (a doubly linked list in the
    // middle of a change), dagre gets only the arrow that leads away from
    // where the drawing starts, so that the list runs right from its head.
    // Blocks of two pointers each (prev and next) are walked from there by
    // the field the first block uses, so that a prev pointer set early does
    // not count as the way forward.
    const pointers = (id) => boxes.get(id).cells.filter((c) => c.kind === 'pointer').length;
    const twoWay = ids.every((id) => pointers(id) === 2);
    const firstOut = out.get(starts[0])[0];
    const forward = twoWay && firstOut ? firstOut[1] : -1;
    const far = new Map([[starts[0], 0]]);
    const queue = [starts[0]];
    while (queue.length > 0) {
      const id = queue.shift();
      for (const e of out.get(id)) {
        if (!far.has(e[2]) && (forward < 0 || e[1] === forward)) {
          far.set(e[2], far.get(id) + 1);
          queue.push(e[2]);
        }
      }
    }
    const paired = (e) => out.get(e[2]).some((f) => f[2] === e[0]);
    const back = (e) => paired(e) && (forward >= 0 ? e[1] !== forward
      : far.has(e[0]) && far.has(e[2]) && far.get(e[2]) < far.get(e[0]));
    // A block not yet linked in, or being unlinked, that points both ways
    // into the list: its arrow to the nearer block is given turned round, so
    // that it stays between the two.
    const turned = new Set();
    for (const id of ids) {
      const into = far.has(id) ? [] : out.get(id).filter((e) => far.has(e[2]));
      if (into.length < 2) continue;
      turned.add(into.reduce((a, b) => (far.get(b[2]) < far.get(a[2]) ? b : a)));
    }
    edges.forEach((e, i) => {
      if (e[0] === e[2] || back(e)) return;
      if (turned.has(e)) graph.setEdge(e[2], e[0], {}, String(i));
      else graph.setEdge(e[0], e[2], {}, String(i));
    });
    Dagre.layout(graph);
    const top = Math.min(...ids.map((id) => graph.node(id).y));
    const left = Math.min(...ids.map((id) => graph.node(id).x - boxes.get(id).w / 2));
    // A block dagre centres between two rows goes on the upper one; the
    // blocks of one layer stay a pitch apart, so no two meet.
    const rowOf = new Map(ids.map((id) => [id, Math.floor((graph.node(id).y - top) / pitch + 0.25)]));
    const used = [...new Set(rowOf.values())].sort((a, b) => a - b);
    const rows = used.map((_row, i) => ({ y: i * pitch, h: rowH }));
    for (const id of ids) {
      const box = boxes.get(id);
      box.row = used.indexOf(rowOf.get(id));
      box.x = Math.round(graph.node(id).x - box.w / 2 - left);
      box.y = rows[box.row].y;
    }
    return rows;
  }

  // Without dagre, or for two blocks: rows of chains. The first row is the
  // chain from where the drawing starts; a block reached another way starts
  // a chain in a row of its own below, under the block that points at it
  // (or beside the block it points at).
  function chainRows(ids, boxes, out, starts, rowH) {
    const placed = new Set();
    const rows = [];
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
    return rows;
  }

  // ---- Keeping places from the step before --------------------------------

  // Where a band goes so that its blocks drawn at the step before stay where
  // they were: {originY, dx} moves the whole band, anchored at its oldest
  // block in a row (a list that grows at its tail keeps its head, one that
  // grows at its front its tail); {originY, at} places each block of a tree,
  // a new one between its neighbours in order. null when nothing was drawn.
  function keptPlace(band, boxes, drawnBefore, heapLeft, roomAhead) {
    const part = band.part.filter((id) => !boxes.get(id).more);
    // The blocks that were drawn together before, the most of them: a block
    // that was drawn apart and has just joined them is placed as a new one.
    const groups = new Map();
    for (const id of part) {
      if (!drawnBefore.has(id)) continue;
      const was = drawnBefore.get(id).band;
      if (!groups.has(was)) groups.set(was, []);
      groups.get(was).push(id);
    }
    if (groups.size === 0) return null;
    const old = [...groups.values()].sort((a, b) => b.length - a.length)[0].sort((a, b) => boxes.get(a).x - boxes.get(b).x);
    drawnBefore = new Map(old.map((id) => [id, drawnBefore.get(id)]));
    const first = boxes.get(old[0]);
    const originY = drawnBefore.get(old[0]).y - first.y;
    if (/tree/.test(band.shape.shape)) {
      const at = treePlaces(part, old, boxes, drawnBefore, heapLeft, originY, roomAhead);
      if (at) return { originY, at };
    }
    let dx = drawnBefore.get(old[0]).x - heapLeft - first.x;
    const least = Math.min(...part.map((id) => boxes.get(id).x));
    if (least + dx < -4) {
      // No room left of it for what came in front: the band moves right once,
      // leaving room for as many blocks as may still come.
      const width = Math.max(...part.map((id) => boxes.get(id).w)) + SIZE.gap + SIZE.roomSlack;
      dx = Math.max(0, -least) + roomAhead * width;
    } else if (least + dx < 0) {
      // A room a few pixels short (a new block a little wider): it fits.
      dx = -least;
    }
    return { originY, dx };
  }

  // A tree's blocks at the places they had, each new block half way between
  // its neighbours in order, at its level; null when the old blocks are no
  // longer in order, at their levels, or a new one finds no room.
  function treePlaces(part, old, boxes, drawnBefore, heapLeft, originY, roomAhead) {
    const order = part.slice().sort((a, b) => boxes.get(a).x - boxes.get(b).x);
    for (let i = 0; i < old.length; i++) {
      const was = drawnBefore.get(old[i]);
      if (Math.abs(was.y - originY - boxes.get(old[i]).y) > 0.5) return null;
      if (i > 0 && was.x < drawnBefore.get(old[i - 1]).x) return null;
    }
    const column = (Math.max(...part.map((id) => boxes.get(id).w)) + 14) / 2;
    const at = new Map();
    // The next block in order that was drawn before, for each place.
    const nextOld = new Array(order.length).fill(null);
    for (let i = order.length - 2; i >= 0; i--) nextOld[i] = drawnBefore.has(order[i + 1]) ? order[i + 1] : nextOld[i + 1];
    for (const id of old) at.set(id, { x: drawnBefore.get(id).x, y: boxes.get(id).y });
    order.forEach((id, i) => {
      if (drawnBefore.has(id)) return;
      const y = boxes.get(id).y;
      const w = boxes.get(id).w;
      const before = i > 0 ? at.get(order[i - 1]) : null;
      const after = nextOld[i] ? drawnBefore.get(nextOld[i]) : null;
      const ideal = before && after ? (before.x + after.x) / 2 : before ? before.x + column : after.x - column;
      // Between its neighbours in order, and clear of the blocks of its level.
      let low = before ? before.x + 1 : -Infinity;
      let high = after ? after.x - 1 : Infinity;
      for (const [other, place] of at) {
        if (place.y !== y) continue;
        if (place.x < ideal) low = Math.max(low, place.x + boxes.get(other).w + 8);
        else high = Math.min(high, place.x - w - 8);
      }
      if (low > high) return;
      at.set(id, { x: Math.min(Math.max(ideal, low), high), y });
    });
    if (at.size !== order.length) return null;
    const levels = new Map();
    // A new block left of them all: the tree moves right once, leaving room.
    const least = Math.min(...order.map((id) => at.get(id).x));
    if (least < heapLeft - 4) {
      const shift = heapLeft - least + roomAhead * column;
      for (const place of at.values()) place.x += shift;
    } else if (least < heapLeft) {
      // A few pixels short: the new block alone moves in.
      for (const place of at.values()) place.x = Math.max(place.x, heapLeft);
    }
    for (const id of order) {
      const place = at.get(id);
      if (!levels.has(place.y)) levels.set(place.y, []);
      levels.get(place.y).push(id);
    }
    for (const ids of levels.values()) {
      for (let i = 1; i < ids.length; i++) {
        if (at.get(ids[i - 1]).x + boxes.get(ids[i - 1]).w + 8 > at.get(ids[i]).x) return null;
      }
    }
    return at;
  }

  // For each step of a run, how many times after it a block comes in front
  // of a structure: in front of an older block that no block pointed at (a
  // push onto a stack, an insert at a list's head), or as the new first child
  // of a tree's leftmost block (a key smaller than all). That is the room a
  // list or a tree is drawn with on its left. stepAt(i) gives step i whole; a
  // block a step did not change is, from the trace reader, the very object of
  // the step before, and is not read again.
  function frontGrowth(count, stepAt) {
    const events = new Int32Array(count);
    const into = new Map(); // id -> how many pointers of blocks point at it
    const targets = (block) => (block ? pointersOfValue(block.fields || block.items || block.value, []) : []);
    // The first of a tree block's two or more pointer fields, as an id or null.
    const firstChild = (block) => {
      const fields = block && block.fields ? Object.values(block.fields).filter((v) => v === null || pointerKind(v) === 'ref') : [];
      return fields.length >= 2 ? (fields[0] && fields[0].ref) || null : undefined;
    };
    // Reached from a root through first children only.
    let parents = null; // child -> a block that points at it, made once a step when needed
    const leftmost = (heap, id) => {
      if (parents === null) {
        parents = new Map();
        for (const other of Object.keys(heap)) for (const to of targets(heap[other])) parents.set(to, other);
      }
      for (let depth = 0; depth < 1000; depth++) {
        const parent = parents.get(id);
        if (parent === undefined) return true;
        if (firstChild(heap[parent]) !== id) return false;
        id = parent;
      }
      return false;
    };
    let before = {};
    for (let i = 0; i < count; i++) {
      const heap = stepAt(i).heap || {};
      if (heap === before) continue;
      const changed = Object.keys(heap).filter((id) => heap[id] !== before[id]);
      parents = null;
      for (const id of changed) {
        const old = new Set(targets(before[id]));
        for (const to of targets(heap[id])) {
          if (old.has(to)) continue;
          if (to in before && serial(to) < serial(id) && !into.get(to)) events[i]++;
          else if (id in before && serial(to) > serial(id) && firstChild(heap[id]) === to &&
            firstChild(before[id]) === null && leftmost(heap, id)) events[i]++;
        }
      }
      for (const id of Object.keys(before)) {
        if (heap[id] !== before[id]) for (const to of targets(before[id])) into.set(to, into.get(to) - 1);
      }
      for (const id of changed) for (const to of targets(heap[id])) into.set(to, (into.get(to) || 0) + 1);
      before = heap;
    }
    const after = new Int32Array(count);
    for (let i = count - 2; i >= 0; i--) after[i] = after[i + 1] + events[i + 1];
    return after;
  }

  // ---- The whole step ----------------------------------------------------

  // A path without its last step: '[2].data' -> '[2]', '.a["k"]' -> '.a'.
  function shorterPath(path) {
    const match = /(\.[^.[\]]+|\[(?:"(?:[^"\\]|\\.)*"|[^\]]*)\])$/.exec(path);
    return match ? path.slice(0, match.index) : '';
  }

  // Where in a frame a pointer to a local (or a global) ends: the row of
  // the variable, of its field or of its slot, or one cell of its cells or
  // one value of its map; a place the page does not show (folded, or past a
  // byte offset) ends at the nearest enclosing one. {f, row, cell, entry, path}
  function frameTarget(frameBoxes, value) {
    const global = pointerKind(value) === 'global';
    const f = frameBoxes.find((b) => b.key === (global ? 'global' : 'frame:' + value.frame));
    if (!f) return null;
    const base = f.key + '/' + (global ? value.global : value.local);
    let path = typeof value.path === 'string' ? value.path : '';
    for (;;) {
      const key = base + path;
      for (const row of f.rows) {
        if (row.key === key && row.kind !== 'nullrun') return { f, row, path };
        if (!row.key || !key.startsWith(row.key)) continue;
        const rest = key.slice(row.key.length);
        if (row.kind === 'cells') {
          const index = /^\[(\d+)\]$/.exec(rest);
          const cell = index && row.cells.find((c) => c.index === Number(index[1]));
          if (cell) return { f, row, cell, path };
        } else if (row.kind === 'map' && row.paths.includes(rest)) {
          return { f, row, entry: row.paths.indexOf(rest), path };
        } else if (row.kind === 'grid' || row.kind === 'table') {
          // A line of a grid or a table (or a place in it): that line.
          const index = /^\[(\d+)\]/.exec(rest);
          if (index && Number(index[1]) < row.texts.length) return { f, row, line: Number(index[1]), path };
        }
      }
      // A slot folded into a run of NULLs: the run.
      const index = /^(.*)\[(\d+)\]$/.exec(key);
      if (index) {
        const run = f.rows.find((r) => r.kind === 'nullrun' && r.from !== undefined && r.key === index[1] + '[' + r.from + ']' &&
          r.from <= Number(index[2]) && Number(index[2]) <= r.to);
        if (run) return { f, row: run, path };
      }
      if (path === '') return null;
      path = shorterPath(path);
    }
  }

  // The last points of an arrow from the corridor at x = cx into a frame's
  // place: level with a row, to the frame's edge; to a map's value, to its
  // right side; to a cell, along the lane over its line and down onto it.
  function intoFrame(place, cx) {
    const { f, row } = place;
    const left = f.x + 8 + row.depth * 12;
    if (place.cell) {
      const top = f.y + row.y0 + place.cell.line * CELL_LINE;
      const x = left + place.cell.x + 4;
      return [[cx, top + 3], [x, top + 3], [x, top + 18]];
    }
    if (place.entry !== undefined) {
      const y = f.y + row.y0 + 14 + place.entry * SIZE.row + SIZE.row / 2;
      return [[cx, y], [left + row.keyW + row.arrowW + row.valueW, y]];
    }
    if (place.line !== undefined) {
      const y = f.y + row.y0 + 14 + place.line * SIZE.row + SIZE.row / 2;
      return [[cx, y], [left + row.w, y]];
    }
    const y = f.y + row.y + SIZE.row / 2;
    return [[cx, y], [f.x + f.w, y]];
  }

  // The cell of a block that a pointer with a path points at, or null when
  // it points at the block itself (or at a place no cell shows).
  function cellTarget(box, value) {
    let path = typeof value.path === 'string' ? value.path : '';
    if (box.more || !box.cells || box.vertical) return null;
    while (path !== '') {
      const cell = box.cells.find((c) => c.path === path);
      if (cell) return cell;
      path = shorterPath(path);
    }
    return null;
  }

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

  // Places the bands top to bottom, each with lanes above and below its
  // rows: sets each box's x and y, its band and its row, and each band's
  // rows. Returns where the heap ends below and on the right.
  function placeBands(bands, boxes, entryY, heapLeft, count, opts) {
    let cursor = 8;
    let right = heapLeft;
    // Where each block was drawn at the step before, when the page gives it:
    // a block keeps its place while it stays in its structure.
    const drawnBefore = new Map();
    const roomAhead = opts.frontRoom !== undefined ? Math.min(SIZE.room, Math.max(1, opts.frontRoom)) :
      Math.min(SIZE.room, Math.max(1, (opts.heapMost || 0) - count));
    if (opts.previousScene) {
      for (const b of opts.previousScene.blocks) if (!b.ghost && !b.more) drawnBefore.set(b.key, b);
    }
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
      let kept = band.kind === 'ghost' ? null : keptPlace(band, boxes, drawnBefore, heapLeft, roomAhead);
      // A list or a tree drawn afresh while blocks are still to come in front
      // of one: room for them on its left, so that none of it moves then.
      if (!kept && opts.frontRoom > 0 && band.kind !== 'lost' && /list|tree/.test(band.shape.shape)) {
        // A block to come may be wider than these: some slack with each.
        const width = Math.max(...band.part.map((id) => boxes.get(id).w)) + SIZE.gap + SIZE.roomSlack;
        kept = { dx: Math.min(SIZE.room, opts.frontRoom) * width, originY: -Infinity };
      }
      // A heading that comes over blocks kept in place (a block held only by
      // a temporary for a step) takes the lane above them, which no arrow
      // into such a band needs.
      const above = kept && kept.originY > -Infinity && band.kind !== 'live' ? Math.max(SIZE.lane, headingH + 8) : headingH + SIZE.lane;
      // A band level with its slot follows the slot, not its place before.
      if (kept && !band.level && kept.originY > -Infinity) top = Math.max(cursor, kept.originY - above);
      band.top = top;
      band.headingY = top;
      const originY = top + above;
      for (const id of band.part) {
        const box = boxes.get(id);
        if (kept && kept.at) {
          box.x = kept.at.get(id).x;
          box.y = kept.at.get(id).y + originY;
        } else {
          box.x += heapLeft + (kept ? kept.dx : 0);
          box.y += originY;
        }
        box.band = band;
        right = Math.max(right, box.x + box.w);
      }
      band.rows = band.shape.rows.map((r, i) => ({
        y: r.y + originY, h: r.h, index: i, band, leftBlocked: !!r.leftBlocked,
        laneAbove: r.y + originY - SIZE.lane, laneBelow: r.y + originY + r.h,
      }));
      for (const id of band.part) boxes.get(id).rowRef = band.rows[boxes.get(id).row];
      const bottom = Math.max(...band.part.map((id) => boxes.get(id).y + boxes.get(id).h));
      band.bottom = bottom;
      if (band.heading) right = Math.max(right, heapLeft + textWidth(band.heading, 6.6));
      cursor = bottom + SIZE.lane + 6;
    }
    return { cursor, right };
  }

  // The arrows of every pointer, from its slot to what it points at, with
  // the right and bottom edges they reach.
  function routeArrows(roots, frameBoxes, framesW, blocks, boxes, boxOf, bands, right, bottom) {
    let maxBottom = bottom;
    const rightCorridor = right + 14;
    let lanes = 0;
    let corridorLanes = 0;
    let maxRight = right;
    const laneY = (top) => top + 6 + (lanes++ % 4) * 4;
    const rightX = () => {
      const x = rightCorridor + (corridorLanes++ % 6) * 5;
      maxRight = Math.max(maxRight, x + 8);
      return x;
    };
    const arrows = [];
    const withPoints = (arrow, points) => {
      arrow.points = points;
      return arrow;
    };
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

    // From a point on the left corridor (or, fromRight, the right one) to the
    // bottom of one cell of `box`, along the lane under its row.
    const toCell = (points, box, cell, fromRight) => {
      const row = box.rowRef;
      const x0 = points[points.length - 1][0];
      if (row.leftBlocked && !fromRight) {
        const y1 = laneY(row.band.rows[0].laneAbove);
        points.push([x0, y1], [rightX(), y1]);
      }
      const y = laneY(row.laneBelow);
      const tx = box.x + cell.x + cell.w / 2 + 4;
      points.push([points[points.length - 1][0], y], [tx, y], [tx, box.y + box.h]);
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
        const place = frameTarget(frameBoxes, row.value);
        if (!place) continue;
        const cx = SIZE.left + framesW + 8 + (corridorLanes++ % 6) * 5;
        arrows.push({ kind: 'call', from: frame.key, to: place.f.key, toRow: place.path,
          points: [[x, y], [cx, y]].concat(intoFrame(place, cx)) });
        continue;
      }
      if (!target) continue;
      const cell = target.ghost ? null : cellTarget(target, row.value);
      if (cell) {
        const cx = SIZE.left + framesW + 8 + (corridorLanes++ % 6) * 5;
        arrows.push({ kind: arrowKind, from: frame.key, to: target.key, toCell: cell.path,
          points: toCell([[x, y], [cx, y]], target, cell, false) });
        continue;
      }
      const rowTop = target.y + SIZE.header;
      const firstInRow = !target.ghost && target.rowRef && !blocks.some((b) => b !== target &&
        b.rowRef === target.rowRef && b.x < target.x);
      if (firstInRow && !target.rowRef.leftBlocked && y > rowTop + 2 && y < target.y + target.h - 2) {
        arrows.push({ kind: arrowKind, from: frame.key, to: target.key, points: [[x, y], [target.x, y]] });
        continue;
      }
      const cx = SIZE.left + framesW + 8 + (corridorLanes++ % 6) * 5;
      arrows.push({ kind: arrowKind, from: frame.key, to: target.key, points: down([[x, y], [cx, y]], target, false) });
    }

    // The blocks' arrows, by the shape's plan.
    // Block id -> how each of its cells' arrows is drawn, by the cell's index.
    const plans = new Map();
    for (const band of bands) {
      band.shape.how.forEach((how, e) => {
        if (!plans.has(e[0])) plans.set(e[0], []);
        plans.get(e[0])[e[1]] = how;
      });
    }
    for (const box of blocks) {
      if (box.more) {
        // From the box of the blocks left out to the first block after them.
        const next = box.rowRef && blocks.filter((b) => b.rowRef === box.rowRef && b.x > box.x)
          .sort((a, b) => a.x - b.x)[0];
        const y = box.y + SIZE.header + SIZE.cell / 2;
        if (next) arrows.push({ kind: 'link', from: box.key, to: next.key, points: [[box.x + box.w, y], [next.x, y]] });
        continue;
      }
      if (box.ghost) continue;
      const plan = plans.get(box.id) || [];
      box.cells.forEach((cell, i) => {
        if (cell.kind !== 'pointer') return;
        const cx = box.x + cell.x + cell.w / 2;
        const cy = box.y + cell.y + (box.vertical ? cell.h / 2 : 10 + (SIZE.cell - 10) / 2);
        let how = plan[i] || 'route';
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
        const into = target.ghost ? null : cellTarget(target, cell.value);
        if (into) {
          // Into an element or a field of a block: to that cell's own box.
          const y1 = laneY(box.rowRef ? box.rowRef.laneBelow : box.y + box.h);
          base.toCell = into.path;
          arrows.push(withPoints(base, toCell([[sx, sy], [sx, y1], [rightX(), y1]], target, into, true)));
          return;
        }
        if (box.vertical && how === 'straight') {
          const ty = target.y + SIZE.header + SIZE.cell / 2;
          arrows.push(withPoints(base, [[sx, sy], [box.x + box.w + 6, sy], [box.x + box.w + 6, ty], [target.x, ty]]));
        } else if (how === 'straight' && target.y === box.y && target.x > box.x && i < box.cells.length - 1) {
          // From a cell before the last: under the cells after it, into the
          // next block's left side.
          const below = box.y + box.h + 8;
          const gx = target.x - SIZE.gap / 2;
          arrows.push(withPoints(base, [[sx, sy], [sx, below], [gx, below], [gx, sy], [target.x, sy]]));
        } else if (how === 'straight' && target.y === box.y && target.x > box.x) {
          arrows.push(withPoints(base, [[sx, sy], [target.x, sy]]));
        } else if (how === 'forward' && i < box.cells.length - 1) {
          const below = box.y + box.h + 8;
          const gx = target.x - SIZE.gap / 2 - 4;
          arrows.push(withPoints(base, [[sx, sy], [sx, below], [gx, below], [gx, sy], [target.x, sy]]));
        } else if (how === 'forward') {
          arrows.push(withPoints(base, [[sx, sy], [target.x, sy]]));
        } else if (how === 'backward' && i > 0) {
          // From a cell after the first: under the cells before it.
          const below = box.y + box.h + 14;
          const gx = target.x + target.w + SIZE.gap / 2 + 4;
          arrows.push(withPoints(base, [[sx, sy], [sx, below], [gx, below], [gx, sy], [target.x + target.w, sy]]));
        } else if (how === 'backward') {
          arrows.push(withPoints(base, [[sx, sy], [target.x + target.w, sy]]));
        } else if (how === 'down' && target.y > box.y) {
          arrows.push(withPoints(base, [[sx, sy], [sx, box.y + box.h], [target.x + target.w / 2, target.y]]));
        } else if (how === 'up' && target.y < box.y && box.x + cell.x + cell.w > box.x + box.titleW + 2) {
          // Up along the cell's right side, past its name, then straight
          // through the gap to the bottom of the block above.
          const ex = box.x + cell.x + cell.w;
          const tx = Math.min(Math.max(ex, target.x + 6), target.x + target.w - 6);
          arrows.push(withPoints(base, [[sx, sy], [ex, sy], [ex, box.y], [tx, target.y + target.h]]));
        } else if (how === 'loop') {
          const y1 = laneY(box.rowRef.laneBelow);
          const tx = target.x + 12;
          arrows.push(withPoints(base, [[sx, sy], [sx, y1], [tx, y1], [tx, target.y + target.h]]));
        } else {
          // Down into the lane under its row, right into the corridor right
          // of everything, then along the lane above the target's row.
          const y1 = laneY(box.rowRef ? box.rowRef.laneBelow : box.y + box.h);
          const cx = rightX();
          arrows.push(withPoints(base, down([[sx, sy], [sx, y1], [cx, y1]], target, true)));
        }
      });
    }
    for (const a of arrows) {
      for (const point of a.points) {
        maxRight = Math.max(maxRight, point[0] + 8);
        maxBottom = Math.max(maxBottom, point[1] + 8);
      }
    }

    return { arrows, maxRight, maxBottom };
  }

  // options: expanded (a Set of keys of values shown whole), framesWidth (the
  // least width of the frames' column, so that the heap stays in place while
  // calls come and go), previousScene (the layout of the step before, whose
  // blocks keep their places), frontRoom (how many blocks the run will still
  // put in front of a list: frontGrowth) and heapMost (the most blocks of
  // the run, for the room a list growing at its front is given when it has
  // none and frontRoom is not known).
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
    // Each id's number read once, not at every comparison of the sort.
    const serials = new Map(Object.keys(heap).map((id) => [id, serial(id)]));
    const ids = [...serials.keys()].sort((a, b) => serials.get(a) - serials.get(b));
    // Lost is the tracer's word, which looks for pointers as valgrind does,
    // in registers and temporaries too; a block that no variable shown here
    // reaches may still be held by one of those.
    const lost = ids.filter((id) => Values.isLost(heap[id]));
    const strings = ids.filter((id) => !live.has(id) && !lost.includes(id) && heap[id].string === true);
    const held = ids.filter((id) => !live.has(id) && !lost.includes(id) && heap[id].string !== true);

    const boxes = new Map();
    // A block is compared with the step before when it was there.
    const compared = Object.assign({}, ctx, { compare: true });
    const uncompared = Object.assign({}, ctx, { compare: false });
    for (const id of ids) {
      const before = previousHeap ? previousHeap[id] : undefined;
      const box = makeBox(id, heap[id], before, previousHeap && before !== undefined ? compared : uncompared);
      box.isNew = previousHeap !== null && (before === undefined || before.type !== heap[id].type);
      box.lost = lost.includes(id);
      box.before = before;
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
    // Such a copy may be a temporary of the line, or one left on the stack
    // by a line done (a leak the tracer cannot prove): the words say both.
    addBands(held, 'string', 'No variable reaches these; a hidden copy of their address keeps them from counting as lost:');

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
    // Only a pointer's cell holds its value.
    boxes.forEach((box) => {
      for (const cell of box.cells) if (cell.pointer === 'dangling') noteGhost(cell.value);
    });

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

    const { cursor, right } = placeBands(bands, boxes, entryY, heapLeft, ids.length, opts);
    const framesBottom = frameBoxes.length > 0 ? frameBoxes[frameBoxes.length - 1].y + frameBoxes[frameBoxes.length - 1].h : 0;

    // The boxes as they are drawn, in their order: no box comes or goes now.
    const blocks = [...boxes.values()];
    const { arrows, maxRight, maxBottom } = routeArrows(roots, frameBoxes, framesW, blocks, boxes, boxOf, bands, right,
      Math.max(cursor, framesBottom + 8));
    const headings = bands.filter((b) => b.heading).map((b) => ({ x: heapLeft, y: b.headingY + 13, text: b.heading, kind: b.kind }));
    const shapes = bands.filter((b) => b.kind === 'live').map((b) => ({ shape: b.shape.shape, blocks: b.part.slice() }));
    return {
      width: Math.ceil(Math.max(maxRight, SIZE.left + framesW + 8) + 8),
      height: Math.ceil(maxBottom + 8),
      frames: frameBoxes,
      blocks,
      arrows,
      headings,
      shapes,
      heapLeft,
      framesWidth: framesW,
    };
  }

  // The width the frames' column needs at a step; the page keeps the
  // widest of a trace's steps, so the heap does not jump sideways. It is
  // asked of every step when a run opens, so a plain value (a number, a
  // string, NULL) is measured as the one row of text layoutFrames makes of
  // it, without the row made.
  function framesWidth(step) {
    let widest = 0;
    const width = (title, where, locals) => {
      let nameW = 0;
      let valueW = 0;
      let blockW = 0;
      for (const name of Object.keys(locals)) {
        const value = locals[name];
        if (value === null || typeof value !== 'object') {
          nameW = Math.max(nameW, textWidth(name));
          valueW = Math.max(valueW, textWidth(value === null ? valueText(null) : shorten(valueText(value))));
          continue;
        }
        const rows = [];
        variableRows(name, value, undefined, 0, '', { expanded: new Set(), frames: step.frames, compare: false }, rows);
        const [n, v, b] = rowWidths(rows);
        nameW = Math.max(nameW, n);
        valueW = Math.max(valueW, v);
        blockW = Math.max(blockW, b);
      }
      widest = Math.max(widest, frameWidth(title, where, nameW, valueW, blockW));
    };
    if (step.globals && Object.keys(step.globals).length > 0) width('global variables', '', step.globals);
    for (const frame of step.frames) width(frame.function, 'line ' + frame.line, frame.locals || {});
    return widest;
  }

  // The blocks nothing the program holds leads to any more.
  function lostBlocks(step) {
    const heap = step.heap || {};
    return new Set(Object.keys(heap).filter((id) => Values.isLost(heap[id])));
  }

  const api = { layoutStep, lostBlocks, framesWidth, frontGrowth, pointerKind, valueText, blockName, blockTitle, isMore, SIZE, CELL_LINE };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else window.StepperLayout = api;
})();
