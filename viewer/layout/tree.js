// The tree shape: a root from which every block is reached once, with
// arrows back to a parent allowed; a binary tree in order, a wider tree
// with each parent over its children, a block being unlinked hanging under
// its parent.
//
// Returns null for any part that is not a tree; places relative to the
// part and reads the step before only for the side a hanging block is on.
'use strict';

(function () {
  const parts = typeof module === 'object' && module.exports ? null : (window.StepperLayoutParts = window.StepperLayoutParts || {});
  const { SIZE, NONE, targetOf } = parts ? parts.common : require('./common.js');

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

  const api = { treeShape };
  if (parts) parts.tree = api;
  else module.exports = api;
})();
