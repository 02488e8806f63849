// The heap's blocks as boxes: each block a row of cells (a struct's
// fields, an array's or a container's elements, a text), or a column of
// slots when it holds pointers only, with each cell's path in the block.
//
// Sizes a box and the cells in it, never where the box goes: the shapes
// and the kept places decide that.
'use strict';

(function () {
  const parts = typeof module === 'object' && module.exports ? null : (window.StepperLayoutParts = window.StepperLayoutParts || {});
  // values.js: library values, paths of pointers, the tracer's marks.
  const Values = parts ? window.StepperValues : require('../values.js');
  const { SIZE, pointerKind, isMore, isStruct, blockTitle, shorten, valueText, fullText, same, textWidth, slotRuns, isPointerList, isSequence, itemsOf, containerCaption, untraced, keyText } = parts ? parts.common : require('./common.js');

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
      cells.push({ name, kind: 'value', text: shorten(full), full: Values.isUnset(value) ? fullText(value) : full, path, changed: ctx.compare && !same(value, old) });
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

  // A box for each block, in the order of ids. A block is compared with the
  // step before when it was there.
  function makeBoxes(ids, heap, previousHeap, ctx, lost) {
    const boxes = new Map();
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
    return boxes;
  }

  const api = { makeBoxes };
  if (parts) parts.blocks = api;
  else module.exports = api;
})();
