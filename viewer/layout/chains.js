// Rows of chains, for a part with no simpler shape when dagre is missing
// or the part is two blocks: the chain from where the drawing starts in a
// row, and each block reached another way starting a row of its own below.
//
// Sets box.x, box.y and box.row relative to the part; says nothing of how
// an arrow is drawn (graph.js does, for both ways of placing a graph).
'use strict';

(function () {
  const parts = typeof module === 'object' && module.exports ? null : (window.StepperLayoutParts = window.StepperLayoutParts || {});
  const { SIZE, placeRow } = parts ? parts.common : require('./common.js');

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

  const api = { chainRows };
  if (parts) parts.chains = api;
  else module.exports = api;
})();
