// Finds the shapes: sorts the heap's blocks into those the program
// reaches, those only a hidden copy holds and the lost ones, splits each
// set into its connected parts, and gives each part to the first shape
// that takes it (table, list, tree, else graph), as a band of rows.
//
// A shape places its part relative to (0, 0); where a band goes on the
// page is the places' phase (places.js), its arrows the arrows' phase.
'use strict';

(function () {
  const parts = typeof module === 'object' && module.exports ? null : (window.StepperLayoutParts = window.StepperLayoutParts || {});
  // values.js: library values, paths of pointers, the tracer's marks.
  const Values = parts ? window.StepperValues : require('../values.js');
  const { SIZE, NONE, pointerKind, serial, targetOf, placeRow, pointersOfValue, textWidth } = parts ? parts.common : require('./common.js');
  const { listShape } = parts ? parts.list : require('./list.js');
  const { treeShape } = parts ? parts.tree : require('./tree.js');
  const { tableShape } = parts ? parts.table : require('./table.js');
  const { chainRowsShape } = parts ? parts.graph : require('./graph.js');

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

  // The heap's blocks in the order they were made, and which of them the
  // program can still reach; the rest is lost. The characters of a long
  // std::string are no block of the page's: the string shows them as its
  // value, unless a pointer shown (`s.c_str()`) points at them. Lost is the tracer's
  // word, which looks for pointers as valgrind does, in registers and
  // temporaries too; a block that no variable shown here reaches may still
  // be held by one of those.
  function sortBlocks(step, heap) {
    const starts = [];
    for (const f of [step.globals || {}, ...step.frames.map((fr) => fr.locals || {})]) {
      for (const v of Object.values(f)) pointersOfValue(v, starts);
    }
    const live = reachable(heap, starts);
    // Each id's number read once, not at every comparison of the sort.
    const serials = new Map(Object.keys(heap).map((id) => [id, serial(id)]));
    const ids = [...serials.keys()].filter((id) => heap[id].string !== true || live.has(id))
      .sort((a, b) => serials.get(a) - serials.get(b));
    const lost = ids.filter((id) => Values.isLost(heap[id]));
    const held = ids.filter((id) => !live.has(id) && !lost.includes(id));
    return { ids, live, lost, held };
  }

  // Lost blocks that are no structure (each points at no other lost block,
  // and none at it), in rows that wrap, as a teacher lists them: not a band
  // each, which would stack them one under another past the pane. A long
  // run shows its first ones and one box for the rest, which opens it.
  function looseShape(ids, boxes, expanded) {
    const key = 'lost:loose';
    let shown = ids;
    const hidden = new Map();
    if (ids.length > SIZE.looseRun && !expanded.has(key)) {
      const more = 'more:lost';
      const text = '\u2026 ' + (ids.length - SIZE.looseShown) + ' more lost blocks';
      boxes.set(more, { key: more, id: more, more: true, text, expand: key, cells: [], w: textWidth(text) + 24, h: SIZE.header + SIZE.cell });
      for (const id of ids.slice(SIZE.looseShown)) hidden.set(id, more);
      shown = ids.slice(0, SIZE.looseShown).concat(more);
    }
    const rows = [];
    let [x, y, h] = [0, 0, 0];
    for (const id of shown) {
      const box = boxes.get(id);
      if (x > 0 && x + box.w > SIZE.looseWidth) {
        rows.push({ y, h });
        [x, y, h] = [0, y + h + SIZE.lane, 0];
      }
      Object.assign(box, { x, y, row: rows.length });
      x += box.w + SIZE.gap;
      h = Math.max(h, box.h);
    }
    rows.push({ y, h });
    return { shape: 'lost blocks', rows, how: new Map(), hidden, shown };
  }

  // The bands of the heap, top to bottom: a band per connected part, with
  // its shape, those the program reaches first, in the order of the slots
  // that point into them; then the deleted blocks that pointers still point
  // at; then the lost blocks. Adds to boxes a box for the blocks a long
  // chain leaves out (and takes those out) and one per deleted block.
  // roots: the frames' pointers (frames.js rootPointers); released: what
  // giving a block back is called, "deleted" or "freed": a word, or a
  // function of the block's id.
  function findBands(heap, sorted, boxes, roots, expanded, released) {
    const wordOf = typeof released === 'function' ? released : () => released;
    const together = (ids) => Values.releasedTogether(ids.map(wordOf));
    const { ids, live, lost, held } = sorted;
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
        const shape = shapeOf(part, boxes, entries, expanded);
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
        boxes.set('ghost:' + id, { key: 'ghost:' + id, id, ghost: true, word: wordOf(id), cells: [], w: 76, h: SIZE.header + SIZE.cell });
      }
      placeRow(part, boxes, 0, 0);
      const word = together(ghosts);
      bands.push({ kind: 'ghost', part, shape: { shape: 'deleted', rows: [{ y: 0, h: SIZE.header + SIZE.cell }], how: new Map() },
        anchor: Infinity, heading: word[0].toUpperCase() + word.slice(1) + ' blocks that pointers still point at (dangling pointers):' });
    }
    const heading = 'Lost blocks: nothing points to them any more, so they can never be ' + (lost.length > 0 ? together(lost) : '') + ' (a leak):';
    const lostParts = components(lost, edgesOf(lost, boxes));
    const linked = lostParts.filter((part) => part.length > 1);
    addBands([].concat(...linked), 'lost', heading);
    const loose = lostParts.filter((part) => part.length === 1).map(([id]) => id);
    if (loose.length > 0) {
      const shape = looseShape(loose, boxes, expanded);
      for (const [id, more] of shape.hidden) {
        hiddenBy.set(id, more);
        boxes.delete(id);
      }
      bands.push({ kind: 'lost', loose: true, part: shape.shown, shape, anchor: Infinity, level: false,
        heading: linked.length > 0 ? '' : heading, first: serial(loose[0]) });
    }
    return { bands, boxOf, entryY };
  }

  const api = { sortBlocks, findBands };
  if (parts) parts.shapes = api;
  else module.exports = api;
})();
