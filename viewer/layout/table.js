// The table shape: a column of pointer slots (hash buckets, adjacency
// lists) nothing points at, each slot's chain running right from it, each
// slot as tall as its chain.
//
// Returns null for any part that is not such a table; places relative to
// the part, and changes the column's own cells only (their heights).
'use strict';

(function () {
  const parts = typeof module === 'object' && module.exports ? null : (window.StepperLayoutParts = window.StepperLayoutParts || {});
  const { SIZE, targetOf } = parts ? parts.common : require('./common.js');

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

  const api = { tableShape };
  if (parts) parts.table = api;
  else module.exports = api;
})();
