// The graph shape, for any part no other shape takes (shared blocks,
// cycles, a list in the middle of a change): in layers as dagre orders
// them, or in rows of chains (chains.js); and how each arrow runs between
// them.
//
// The last shape tried: it never returns null. Places relative to the part.
'use strict';

(function () {
  const parts = typeof module === 'object' && module.exports ? null : (window.StepperLayoutParts = window.StepperLayoutParts || {});
  // dagre (vendored, its browser build; load-dagre.js gives it to node):
  // the layered layout of what has no simpler shape.
  const Dagre = parts ? window.dagre : require('./load-dagre.js');
  const { SIZE } = parts ? parts.common : require('./common.js');
  const { chainRows } = parts ? parts.chains : require('./chains.js');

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

  const api = { chainRowsShape };
  if (parts) parts.graph = api;
  else module.exports = api;
})();
