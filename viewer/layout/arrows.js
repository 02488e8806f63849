// The arrows: each pointer from its slot to what it points at, along the
// lanes that hold no box nor text (the gaps above and below each row, the
// corridor between the frames and the heap, the corridor right of the
// heap), or straight where the shape leaves a clear line.
//
// Reads the placed boxes and never moves one: an arrow that finds no clear
// way goes round by the corridors.
'use strict';

(function () {
  const parts = typeof module === 'object' && module.exports ? null : (window.StepperLayoutParts = window.StepperLayoutParts || {});
  const { SIZE, CELL_LINE, pointerKind } = parts ? parts.common : require('./common.js');

  // A path without its last step: '[2].data' -> '[2]', '.a["k"]' -> '.a'.
  function shorterPath(path) {
    const match = /(\.[^.[\]]+|\[(?:"(?:[^"\\]|\\.)*"|[^\]]*)\])$/.exec(path);
    return match ? path.slice(0, match.index) : '';
  }

  // Where in a frame a pointer to a local (or a global) ends: the row of
  // the variable, of its field or of its slot, or one cell of its cells or
  // one value of its map; a place the page does not show (folded, or past a
  // byte offset) ends at the nearest enclosing one. {f, row, cell, entry, key, path}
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
        } else if (row.kind === 'map' && rest.endsWith('.first') && row.paths.includes(rest.slice(0, -6))) {
          // An entry's key (a reference bound to it): its own box, not the value's.
          return { f, row, entry: row.paths.indexOf(rest.slice(0, -6)), key: true, path };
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
    if (place.entry !== undefined && place.key) {
      // Along the line under the entry, past its value, and up into its key.
      const y = f.y + row.y0 + 14 + place.entry * SIZE.row + SIZE.row / 2;
      const under = f.y + row.y0 + 14 + (place.entry + 1) * SIZE.row;
      const x = left + row.keyW - 6;
      return [[cx, under], [x, under], [x, y + 2]];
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
  // it points at the block itself (or at a place no cell shows). A pointer
  // to a column of slots without a path points at its first slot.
  function cellTarget(box, value) {
    let path = typeof value.path === 'string' ? value.path : '';
    if (box.more || !box.cells) return null;
    if (path === '' && box.vertical && box.cells.length > 0 && box.cells[0].path === '[0]') path = '[0]';
    while (path !== '') {
      const cell = box.cells.find((c) => c.path === path);
      if (cell) return cell;
      path = shorterPath(path);
    }
    return null;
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
    // Into the right end of a box's title line, which its name leaves free;
    // each arrow into one box a little left of the one before, so that no
    // two arrowheads sit on one point.
    const entries = new Map();
    const entry = (box) => {
      const k = entries.get(box.key) || 0;
      entries.set(box.key, k + 1);
      const room = Math.max(1, Math.floor((box.w - 16) / 6));
      return [[box.x + box.w - 8 - (k % room) * 6, box.y]];
    };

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
      const [ex, ey] = entry(box)[0];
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

    // Whether nothing stands between the left corridor and a box's left side
    // at height y.
    const clearLeftOf = (box, y) => !blocks.some((b) => b !== box && b.x < box.x && b.y <= y && b.y + b.h >= y);

    // From a point on the left corridor into one slot of a column of slots,
    // at its left side; null when a block stands in the way.
    const toSlot = (points, box, cell) => {
      const y = box.y + cell.y + cell.h / 2;
      if (!clearLeftOf(box, y)) return null;
      const x0 = points[points.length - 1][0];
      return points.concat([[x0, y], [box.x, y]]);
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
        arrows.push({ kind: row.value.stale === true ? 'dangling' : 'call', from: frame.key, to: place.f.key, toRow: place.path,
          points: [[x, y], [cx, y]].concat(intoFrame(place, cx)) });
        continue;
      }
      if (!target) continue;
      const cell = target.ghost ? null : cellTarget(target, row.value);
      const slot = cell && target.vertical ? toSlot([[x, y], [SIZE.left + framesW + 8 + (corridorLanes % 6) * 5, y]], target, cell) : null;
      if (slot) {
        corridorLanes++;
        arrows.push({ kind: arrowKind, from: frame.key, to: target.key, toCell: cell.path, points: slot });
        continue;
      }
      if (cell && !target.vertical) {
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
        if (cell.pointer === 'frame' || cell.pointer === 'global') {
          // Into a frame: down into the lane under its row, left into the
          // corridor beside the frames, then to the variable's row or cell.
          const place = frameTarget(frameBoxes, cell.value);
          if (!place) return;
          const [sx, sy] = cell.dot;
          const y1 = laneY(box.rowRef ? box.rowRef.laneBelow : box.y + box.h);
          const cx = SIZE.left + framesW + 8 + (corridorLanes++ % 6) * 5;
          arrows.push({ kind: 'link', from: box.key, cell: i, to: place.f.key, toRow: place.path,
            points: [[sx, sy], [sx, y1], [cx, y1]].concat(intoFrame(place, cx)) });
          return;
        }
        let target = null;
        if (cell.pointer === 'ref') target = boxOf(cell.value.ref);
        else if (cell.pointer === 'dangling') target = boxes.get('ghost:' + cell.value.dangling);
        if (!target) return;
        const kind = cell.pointer === 'dangling' ? 'dangling' : 'link';
        const base = { kind, from: box.key, cell: i, to: target.key };
        const [sx, sy] = cell.dot;
        const into = target.ghost ? null : cellTarget(target, cell.value);
        if (into && target.vertical) {
          // Into a slot of a column: along the lane under its row, left into
          // the corridor beside the frames, then in from the left.
          const y1 = laneY(box.rowRef ? box.rowRef.laneBelow : box.y + box.h);
          const cx = SIZE.left + framesW + 8 + (corridorLanes % 6) * 5;
          const slot = toSlot([[sx, sy], [sx, y1], [cx, y1]], target, into);
          if (slot) {
            corridorLanes++;
            base.toCell = into.path;
            arrows.push(withPoints(base, slot));
            return;
          }
        }
        if (into && !target.vertical) {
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
        } else if (how === 'backward') {
          // Back under the row, up into the bottom of the block before: the
          // gap between two blocks is left to the arrow that runs forward.
          const below = box.y + box.h + 14;
          const tx = target.x + target.w - 10;
          arrows.push(withPoints(base, [[sx, sy], [sx, below], [tx, below], [tx, target.y + target.h]]));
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

  const api = { routeArrows };
  if (parts) parts.arrows = api;
  else module.exports = api;
})();
