// The list shape: blocks in one row, each pointing at the next; a doubly
// linked list with its pairs of arrows, a circular list with its loop, and
// a long chain cut to its first and last blocks around one box that opens it.
//
// Returns null for any part that is not a list, so that the next shape is
// tried; places relative to the part and never reads the step before.
'use strict';

(function () {
  const parts = typeof module === 'object' && module.exports ? null : (window.StepperLayoutParts = window.StepperLayoutParts || {});
  const { SIZE, textWidth, placeRow } = parts ? parts.common : require('./common.js');

  // The names of a list's fields that lead forward and back.
  const FORWARD = /^(next|succ|forward|after|nxt)/i;
  const BACK = /^(prev|pred|back|before|last)/i;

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
    // tree, drawn as one, so that it keeps its shape as it grows; unless the
    // two are named `next` and `prev`: a doubly linked list whose links back
    // are not set yet, or never are, is a row like any list.
    const pointerCells = (id) => boxes.get(id).cells.filter((c) => c.kind === 'pointer');
    const pointers = (id) => pointerCells(id).length;
    const listNamed = (id) => {
      const names = pointerCells(id).map((c) => String(c.name).replace(/^\./, ''));
      return names.some((name) => FORWARD.test(name)) && names.some((name) => BACK.test(name));
    };
    if (single && !paired && ids.length > 1 && ids.every((id) => pointers(id) === 2) && !ids.every(listNamed)) return null;
    // The same with a pointer back to the parent: every arrow may have one
    // back, yet it is a tree.
    if (ids.length > 1 && ids.every((id) => pointers(id) === 3)) return null;
    // A doubly linked list reads in the order of its `next` field, not of
    // its `prev`: the field that is named so, or else the one that is not
    // named back. -1 where the names say nothing (the first field found).
    let nextField = single ? -1 : forwardField(edges, boxes);
    // Where the row starts: where a variable points, or an end of the chain;
    // of a doubly linked list, the end that no `next` points at, and of a
    // circular one (a sentinel's), the block a variable points at.
    let first;
    if (single) {
      first = ids.find((id) => into.get(id).length === 0) || starts[0];
    } else {
      const ends = ids.filter((id) => out.get(id).length <= 1);
      const head = nextField < 0 ? [] : ends.filter((id) => !edges.some((e) => e[2] === id && e[1] === nextField && e[0] !== id));
      first = head[0] || starts.find((id) => ends.includes(id)) || ends[0] || starts[0];
      if (ends.length === 0 && ids.length > 2 && ids.some((id) => out.get(id).length !== 2)) return null;
    }
    const chain = [first];
    const seen = new Set(chain);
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

  // The field of a doubly linked list's blocks that leads forward, by its
  // name: `next` (or `succ`, `forward`, `after`), else the one field not
  // named back (`prev`, `pred`, `back`, `before`); -1 when none is.
  function forwardField(edges, boxes) {
    const names = new Map();
    for (const [from, field] of edges) {
      const cell = boxes.get(from).cells[field];
      if (cell) names.set(field, String(cell.name).replace(/^\./, ''));
    }
    const named = (pattern) => [...names].filter(([, name]) => pattern.test(name)).map(([field]) => field);
    const forward = named(FORWARD);
    if (forward.length === 1) return forward[0];
    const back = named(BACK);
    const others = [...names.keys()].filter((field) => !back.includes(field));
    return back.length > 0 && others.length === 1 ? others[0] : -1;
  }

  const api = { listShape };
  if (parts) parts.list = api;
  else module.exports = api;
})();
