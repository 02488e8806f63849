// The layout's shared measures and words: the sizes every phase draws to,
// the trace format's pointer forms, a value's one line of text and a
// block's name. Every module of the layout reads these from here.
//
// Owns no phase: nothing here places a box or routes an arrow, and a size
// or a helper two phases need lives here, never copied into each.
'use strict';

(function () {
  const parts = typeof module === 'object' && module.exports ? null : (window.StepperLayoutParts = window.StepperLayoutParts || {});
  // values.js: library values, paths of pointers, the tracer's marks.
  const Values = parts ? window.StepperValues : require('../values.js');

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
    maxWhat: 72, // a caught exception's type and message, which the learner reads whole
    maxCells: 16, // cells of an array before "…"
    maxGrid: 8, // rows and columns of a grid before "…"
    nullRun: 3, // this many NULLs in a row or more are drawn as one "n × NULL"
    longChain: 50, // a longer chain shows its first 20 and last 5 blocks
    chainHead: 20,
    chainTail: 5,
    room: 3, // blocks of room left of a list for blocks still to come in front of it
    cellsWidth: 360, // a line of a frame's cells, unless two cells are wider
    roomSlack: 40, // with each block of that room, for a wider block
    globalsMost: 420, // globals taller than this fold
    looseWidth: 520, // a row of lost blocks that are no structure wraps here
    looseRun: 10, // more such blocks than this show their first looseShown and one box for the rest
    looseShown: 8,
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

  // stale: the place is still the container's, but an erase or insert there
  // moved what the pointer referred to; it is drawn as a dangling one.
  const FRAME_KEYS = ['frame', 'local', 'path', 'offset', 'stale'];

  const GLOBAL_KEYS = ['global', 'path', 'offset', 'stale'];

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

  function staleText(value) {
    return value.stale === true ? ' (no longer valid)' : '';
  }

  function offsetText(value) {
    return Values.pathText(value);
  }

  function shorten(text, most) {
    const limit = most || SIZE.maxText;
    return text.length > limit ? text.slice(0, limit - 1) + '\u2026' : text;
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
        return '\u2192 ' + value.local + offsetText(value) + ' in ' + (frame ? frame.function : 'frame ' + value.frame) + staleText(value);
      }
      case 'global':
        return '\u2192 global ' + value.global + offsetText(value) + staleText(value);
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

  // A value's text in full, for its title: what ? stands for.
  function fullText(value, frames) {
    return Values.isUnset(value) ? '? never given a value' : valueText(value, frames);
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

  // A key as a path writes it: m["the"], m[3].
  function keyText(k) {
    return typeof k === 'string' ? JSON.stringify(k) : valueText(k);
  }

  function targetOf(value) {
    return pointerKind(value) === 'ref' ? value.ref : null;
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

  function pointersOfValue(value, found) {
    const kind = pointerKind(value);
    if (kind === 'ref') found.push(value.ref);
    else if (kind) return found;
    else if (Array.isArray(value)) value.forEach((v) => pointersOfValue(v, found));
    else if (value !== null && typeof value === 'object') Object.values(value).forEach((v) => pointersOfValue(v, found));
    return found;
  }

  const api = { SIZE, NONE, CELL_LINE, BAND, pointerKind, isArrowKind, isMore, isStruct, blockName, blockTitle, serial, shorten, valueText, fullText, same, textWidth, slotRuns, isPointerList, isSequence, itemsOf, containerCaption, untraced, keyText, targetOf, placeRow, pointersOfValue };
  if (parts) parts.common = api;
  else module.exports = api;
})();
