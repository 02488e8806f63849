// The frames' boxes: each frame (and the globals) as a box of rows, a row
// per variable, field or slot, an array as cells, a 2-D array as a grid, an
// array of structs as a table, a map as a key -> value table; and the width
// the frames' column needs at a step.
//
// Places nothing on the heap's side and routes no arrow: a row only says
// where its slot is, for the arrows' phase.
'use strict';

(function () {
  const parts = typeof module === 'object' && module.exports ? null : (window.StepperLayoutParts = window.StepperLayoutParts || {});
  // values.js: library values, paths of pointers, the tracer's marks.
  const Values = parts ? window.StepperValues : require('../values.js');
  const { SIZE, CELL_LINE, BAND, pointerKind, isArrowKind, isMore, isStruct, shorten, valueText, fullText, same, textWidth, slotRuns, isPointerList, isSequence, itemsOf, containerCaption, untraced, keyText } = parts ? parts.common : require('./common.js');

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
    // An exception's message is what the catch is about: the frame widens for it.
    const most = Values.isContainer(value) && typeof value.what === 'string' ? SIZE.maxWhat : SIZE.maxText;
    row.text = shorten(valueText(value, ctx.frames), most);
    row.full = fullText(value, ctx.frames);
    rows.push(row);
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
    // A table writes its cells as text: structs with a pointer field get a
    // row per field instead, so that each pointer is an arrow from its slot.
    if (items.length > 0 && items.every(isStruct) && items.every((v) => Object.values(v).every((w) => !isCompound(w) && !isPointer(w)))) {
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

  // A pointer a frame draws as an arrow, or NULL, which only a pointer holds.
  function isPointer(value) {
    return value === null || isArrowKind(pointerKind(value));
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

  // A row of cells, wrapped so that a line holds at most eight. Each line
  // has a lane over its indices, along which an arrow reaches a cell.
  function cellsOf(items, more, key, ctx, previous) {
    const expanded = ctx.expanded.has(key);
    const shown = expanded ? items : items.slice(0, SIZE.maxCells);
    const texts = shown.map((v) => shorten(valueText(v, ctx.frames)));
    const hidden = items.length - shown.length;
    const w = cellWidth(texts.map(cellTextWidth));
    const perLine = cellsPerLine(w);
    const cells = texts.map((text, i) => ({ text, index: i, x: (i % perLine) * w, line: Math.floor(i / perLine), w,
      full: fullText(shown[i], ctx.frames),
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

  // A cell's room for its text, and the cells' width: their widest.
  function cellTextWidth(text) {
    return textWidth(text) + 10;
  }

  function cellWidth(widths) {
    let w = 26;
    for (const one of widths) w = Math.max(w, one);
    return w;
  }

  // Eight a line, fewer when they are wide (strings), so that a frame
  // stays about as wide as eight numbers.
  function cellsPerLine(w) {
    return Math.max(2, Math.min(8, Math.floor(SIZE.cellsWidth / w)));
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

  // Long globals (a table of 40 buckets) would push the frames under them
  // off the pane: past SIZE.globalsMost pixels they fold, as a long list
  // does, into their first rows and a row that opens the rest; opened, a
  // last row folds them again. Rows are cut whole, never a variable's box.
  function foldGlobals(rows, open) {
    const rowH = (row) => (isBlockRow(row) ? SIZE.row + row.h : row.h);
    const total = rows.reduce((sum, row) => sum + rowH(row), 0);
    if (total <= SIZE.globalsMost + SIZE.row) return;
    if (open) {
      rows.push({ name: '', depth: 0, key: 'global/fold', kind: 'nullrun', text: 'fold the globals', expand: 'global', changed: false, h: SIZE.row });
      return;
    }
    let kept = 0;
    for (let h = 0; kept < rows.length && h + rowH(rows[kept]) <= SIZE.globalsMost; kept++) h += rowH(rows[kept]);
    const hidden = rows.splice(Math.max(kept, 1));
    // The pointers folded away still draw their arrows, from this row: a
    // block they hold must not look as if nothing held it.
    rows.push({ name: '', depth: 0, key: 'global/more', kind: 'nullrun', expand: 'global', changed: hidden.some((row) => row.changed),
      text: '\u2026 ' + hidden.length + ' more rows, show all', h: SIZE.row, folded: hidden.filter((row) => row.kind === 'pointer') });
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
      // Globals in which the learner opened something (a run of NULL) are shown whole.
      if (f.key === 'global' && ![...ctx.expanded].some((key) => key.startsWith('global/'))) foldGlobals(rows, ctx.expanded.has('global'));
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

  // Every pointer held by the frames and globals, with where its slot is.
  function rootPointers(frameBoxes) {
    const found = [];
    for (const f of frameBoxes) {
      for (const row of f.rows) {
        if (row.kind === 'pointer') found.push({ frame: f, row });
        if (row.folded) for (const inside of row.folded) found.push({ frame: f, row: Object.assign({}, inside, { y: row.y, h: row.h }) });
      }
    }
    return found;
  }

  // The frames one under the other in the column on the left, all as wide
  // as the widest (or as `least`, the page's width for the whole run).
  // Returns the column's width.
  function placeColumn(frameBoxes, least) {
    const framesW = Math.max(least || 0, ...frameBoxes.map((f) => f.w), 0);
    let fy = 8;
    for (const f of frameBoxes) {
      f.x = SIZE.left;
      f.y = fy;
      f.w = framesW;
      fy += f.h + 10;
    }
    return framesW;
  }

  // The width of a frame's box, by the frame, for each frame measured: the
  // trace's reader shares a frame that a step did not change with the step
  // before, and the page asks the width of every step of a run when it
  // opens. A frame whose text names another frame's function (a pointer to
  // a caller's local, written out in a cell) is measured again each time,
  // for that name is another frame's.
  const frameWidths = new WeakMap();
  // The widths of a variable's rows, by its value (an object, which the
  // reader shares between steps that did not change it) with its name; none
  // for a value whose text names a frame.
  const valueWidths = new WeakMap();
  // The globals measured last: their names and values, and their width.
  let globalsMeasured = { names: [], values: [], width: 0 };

  // Whether an element leaves an array (or a library container) drawn as
  // it was: as a row of cells ('cells'), an element that is no pointer, no
  // "more" mark and no value of rows of its own; in a table ('table'), a
  // struct of such fields.
  function isLike(drawn, value) {
    if (drawn === 'table') return isStruct(value) && Object.values(value).every((w) => !isCompound(w) && !isPointer(w));
    const kind = pointerKind(value);
    return (kind === '' || kind === 'text') && !isMore(value) && !isCompound(value);
  }

  // How a value's widths stay while an element of it changes: drawn as a
  // row of cells or a table, an element past those shown (from `from` on)
  // that stays like the others leaves them as they are. Null otherwise.
  // Drawn as a row of cells, it also keeps what a shown cell's change needs
  // to measure the row again without the others: each shown cell's width
  // (shownW), and the widest of the row's lines that are not its cells
  // (restW: the untraced rest, "… more").
  function keptWhile(value, rows) {
    if (!isSequence(value) || rows.length !== 1 || (Values.isContainer(value) && value.entries !== undefined)) return null;
    const row = rows[0];
    const from = row.kind === 'cells' ? SIZE.maxCells : row.kind === 'table' ? SIZE.maxGrid : -1;
    if (from < 0 || itemsOf(value).slice(0, from).some(isMore)) return null;
    if (row.kind !== 'cells' || row.depth !== 0 || row.cells.length === 0) return { drawn: row.kind, from };
    const extra = row.more || row.less;
    const restW = Math.max(textWidth(row.untraced || '') + 16, extra ? textWidth(extra.text) + 16 : 0);
    return { drawn: row.kind, from, shownW: row.cells.map((cell) => cellTextWidth(cell.text)), restW };
  }

  // A cell whose text is its value's alone: no pointer, no frame's name.
  function isPlainCell(value) {
    return typeof value === 'number' || typeof value === 'string' || typeof value === 'boolean';
  }

  // The widths of a variable, named `name`, whose value is an array (or a
  // library container of elements) made from the one of the step before by
  // setting elements (cellOf, from the trace reader's scan), when they are
  // known from the other's (keptWhile). Undefined when they are not.
  function cellWidths(name, value, cellOf) {
    const from = cellOf(value);
    if (from === undefined) return undefined;
    const before = from[0];
    let items = value;
    let itemsBefore = before;
    let indices = from;
    if (!Array.isArray(value)) {
      // A container whose items alone changed, elements of them.
      if (from.length !== 2 || from[1] !== 'items' || !isSequence(value) || !Array.isArray(before.items) || value.entries !== undefined) {
        return undefined;
      }
      const keys = Object.keys(value);
      const others = Object.keys(before);
      if (keys.length !== others.length || keys.some((key, i) => key !== others[i] || (key !== 'items' && value[key] !== before[key]))) {
        return undefined;
      }
      const inner = cellOf(value.items);
      if (inner === undefined || inner[0] !== before.items) return undefined;
      [items, itemsBefore, indices] = [value.items, before.items, inner];
    }
    let widths = valueWidths.get(before);
    if (widths === undefined || widths.name !== name) widths = cellWidths(name, before, cellOf);
    const kept = widths && widths.kept;
    if (!kept || items.length !== itemsBefore.length) return undefined;
    let shownW = null;
    // indices[0] is the value before; the indices set follow it.
    for (let at = 1; at < indices.length; at++) {
      const index = indices[at];
      if (typeof index !== 'number' || index < 0 || index >= items.length || !isLike(kept.drawn, itemsBefore[index]) ||
          !isLike(kept.drawn, items[index])) {
        return undefined;
      }
      if (index >= kept.from) continue;
      // A shown cell changed: the row is as wide as its widest cell, and
      // the other cells' widths are those measured before.
      if (!kept.shownW || index >= kept.shownW.length || !isPlainCell(items[index])) return undefined;
      if (shownW === null) shownW = kept.shownW.slice();
      shownW[index] = cellTextWidth(shorten(valueText(items[index])));
    }
    if (shownW === null) {
      const same = { name, row: widths.row, kept };
      valueWidths.set(value, same);
      return same;
    }
    const w = cellWidth(shownW);
    const blockW = Math.max(Math.min(shownW.length, cellsPerLine(w)) * w + 16, kept.restW);
    const measured = { name, row: [widths.row[0], widths.row[1], blockW], kept: Object.assign({}, kept, { shownW }) };
    valueWidths.set(value, measured);
    return measured;
  }

  // The widths a frame's variables need: of its names, of its values and of
  // its widest compound value, and whether a text named another frame.
  function localsWidths(locals, frames, cellOf) {
    let nameW = 0;
    let valueW = 0;
    let blockW = 0;
    let named = false;
    let watched = null;
    for (const name of Object.keys(locals)) {
      const value = locals[name];
      if (value === null || typeof value !== 'object') {
        nameW = Math.max(nameW, textWidth(name));
        valueW = Math.max(valueW, textWidth(value === null ? valueText(null) : shorten(valueText(value))));
        continue;
      }
      let widths = valueWidths.get(value);
      if ((widths === undefined || widths.name !== name) && cellOf) widths = cellWidths(name, value, cellOf);
      if (widths === undefined || widths.name !== name) {
        const rows = [];
        const before = named;
        named = false;
        if (watched === null) {
          watched = new Proxy(frames, {
            get(target, key) {
              named = true;
              return target[key];
            },
          });
        }
        variableRows(name, value, undefined, 0, '', { expanded: new Set(), frames: watched, compare: false }, rows);
        widths = { name, row: rowWidths(rows), kept: keptWhile(value, rows) };
        if (!named) valueWidths.set(value, widths);
        named = named || before;
      }
      const [n, v, b] = widths.row;
      nameW = Math.max(nameW, n);
      valueW = Math.max(valueW, v);
      blockW = Math.max(blockW, b);
    }
    return { nameW, valueW, blockW, named };
  }

  // The width the frames' column needs at a step; the page keeps the
  // widest of a trace's steps, so the heap does not jump sideways. It is
  // asked of every step when a run opens, so a plain value (a number, a
  // string, NULL) is measured as the one row of text layoutFrames makes of
  // it, without the row made.
  function framesWidth(step, cellOf) {
    let widest = 0;
    if (step.globals && Object.keys(step.globals).length > 0) {
      const names = Object.keys(step.globals);
      const values = names.map((name) => step.globals[name]);
      const was = globalsMeasured;
      if (names.length === was.names.length && names.every((name, i) => name === was.names[i] && values[i] === was.values[i])) {
        widest = was.width;
      } else {
        // The globals as layoutFrames draws them, folded when long.
        const rows = [];
        let named = false;
        const watched = new Proxy(step.frames, {
          get(target, key) {
            named = true;
            return target[key];
          },
        });
        const ctx = { expanded: new Set(), frames: watched, compare: false };
        for (const name of names) variableRows(name, step.globals[name], undefined, 0, 'global/' + name, ctx, rows);
        foldGlobals(rows, false);
        const [nameW, valueW, blockW] = rowWidths(rows);
        widest = frameWidth('global variables', '', nameW, valueW, blockW);
        globalsMeasured = named ? { names: [], values: [], width: 0 } : { names, values, width: widest };
      }
    }
    for (const frame of step.frames) {
      let width = frameWidths.get(frame);
      if (width === undefined) {
        const { nameW, valueW, blockW, named } = localsWidths(frame.locals || {}, step.frames, cellOf);
        width = frameWidth(frame.function, 'line ' + frame.line, nameW, valueW, blockW);
        if (!named) frameWidths.set(frame, width);
      }
      widest = Math.max(widest, width);
    }
    return widest;
  }

  const api = { layoutFrames, placeColumn, framesWidth, rootPointers };
  if (parts) parts.frames = api;
  else module.exports = api;
})();
