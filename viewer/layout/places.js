// Where the bands go: stacked top to bottom with lanes for arrows between
// them, a band level with the slot that points into it, and every block
// kept where it was drawn at the step before while it stays in its
// structure; and how much room a list or a tree keeps on its left for
// blocks still to come in front of it.
//
// Moves whole bands (or a tree's blocks) and never changes a shape, a
// box's size or an arrow.
'use strict';

(function () {
  const parts = typeof module === 'object' && module.exports ? null : (window.StepperLayoutParts = window.StepperLayoutParts || {});
  const { SIZE, pointerKind, serial, textWidth, pointersOfValue } = parts ? parts.common : require('./common.js');

  // Where a band goes so that its blocks drawn at the step before stay where
  // they were: {originY, dx} moves the whole band, anchored at its oldest
  // block in a row (a list that grows at its tail keeps its head, one that
  // grows at its front its tail); {originY, at} places each block of a tree,
  // a new one between its neighbours in order. null when nothing was drawn.
  function keptPlace(band, boxes, drawnBefore, heapLeft, roomAhead) {
    const part = band.part.filter((id) => !boxes.get(id).more);
    // The blocks that were drawn together before, the most of them: a block
    // that was drawn apart and has just joined them is placed as a new one.
    const groups = new Map();
    for (const id of part) {
      if (!drawnBefore.has(id)) continue;
      const was = drawnBefore.get(id).band;
      if (!groups.has(was)) groups.set(was, []);
      groups.get(was).push(id);
    }
    if (groups.size === 0) return null;
    const old = [...groups.values()].sort((a, b) => b.length - a.length)[0].sort((a, b) => boxes.get(a).x - boxes.get(b).x);
    drawnBefore = new Map(old.map((id) => [id, drawnBefore.get(id)]));
    const first = boxes.get(old[0]);
    const originY = drawnBefore.get(old[0]).y - first.y;
    if (/tree/.test(band.shape.shape)) {
      const at = treePlaces(part, old, boxes, drawnBefore, heapLeft, originY, roomAhead);
      if (at) return { originY, at };
    }
    // A graph's rows are placed by layers, which a row of its own would undo:
    // only a list that is a graph for a while (a block on its way in or out,
    // which nothing in it points at, still points into it) keeps its blocks
    // as a list does.
    const into = new Set();
    for (const id of part) for (const cell of boxes.get(id).cells) if (cell.kind === 'pointer' && pointerKind(cell.value) === 'ref') into.add(cell.value.ref);
    const listBefore = (id) => /list/.test(drawnBefore.get(id).band.shape.shape) || drawnBefore.get(id).band.byRow;
    const fromList = /list/.test(band.shape.shape) || (old.every(listBefore) &&
      part.every((id) => boxes.get(id).row === 0 || !into.has(id)));
    // And only while it stays one: every block of the list before that is
    // still drawn is in it now (else it was split or made into another shape).
    const was = drawnBefore.get(old[0]).band;
    const whole = was && was.part.every((id) => !boxes.has(id) || band.part.includes(id));
    if (fromList && whole && part.length === band.part.length) {
      const at = new Map();
      for (const row of band.shape.rows.keys()) {
        const places = rowPlaces(part.filter((id) => boxes.get(id).row === row), boxes, drawnBefore, heapLeft);
        if (!places) break;
        for (const [id, place] of places) at.set(id, place);
      }
      if (at.size === part.length) {
        // Marked, so that the step after, the same graph still, keeps it so.
        band.byRow = true;
        return { originY, at };
      }
    }
    let dx = drawnBefore.get(old[0]).x - heapLeft - first.x;
    const least = Math.min(...part.map((id) => boxes.get(id).x));
    if (least + dx < -4) {
      // No room left of it for what came in front: the band moves right once,
      // leaving room for as many blocks as may still come.
      const width = Math.max(...part.map((id) => boxes.get(id).w)) + SIZE.gap + SIZE.roomSlack;
      dx = Math.max(0, -least) + roomAhead * width;
    } else if (least + dx < 0) {
      // A room a few pixels short (a new block a little wider): it fits.
      dx = -least;
    }
    return { originY, dx };
  }

  // A row of a list's (or a graph's) blocks, as few of those drawn before
  // moved as can be: a block inserted or removed in the middle moves the blocks on its
  // shorter side (or none, where a gap left before has room), and the rest
  // stay. Null when the old blocks are out of order or no way fits in the
  // room on the left: the whole band is then moved as one.
  function rowPlaces(part, boxes, drawnBefore, heapLeft) {
    const order = part.slice().sort((a, b) => boxes.get(a).x - boxes.get(b).x);
    const olds = order.filter((id) => drawnBefore.has(id));
    // A row of new blocks only: where its shape put it.
    if (olds.length === 0) return new Map(order.map((id) => [id, { x: boxes.get(id).x + heapLeft, y: boxes.get(id).y }]));
    for (let i = 1; i < olds.length; i++) if (drawnBefore.get(olds[i]).x <= drawnBefore.get(olds[i - 1]).x) return null;
    const w = (id) => boxes.get(id).w;
    const was = (id) => (drawnBefore.has(id) ? drawnBefore.get(id).x : null);
    // The same, right to left: in mirrored coordinates, where a box's right side is its left.
    const mirrored = pushOn(order.slice().reverse(), w, (id) => (drawnBefore.has(id) ? -(was(id) + w(id)) : null));
    for (const [id, x] of mirrored.xs) mirrored.xs.set(id, -(x + w(id)));
    const ways = [pushOn(order, w, was), mirrored].filter((way) => Math.min(...way.xs.values()) >= heapLeft - 4);
    if (ways.length === 0) return null;
    const best = ways.reduce((a, b) => (b.moved < a.moved ? b : a));
    return new Map(order.map((id) => [id, { x: Math.max(best.xs.get(id), heapLeft), y: boxes.get(id).y }]));
  }

  // Places a row left to right, each block drawn before where it was when
  // that is clear of the block before it, else just after that block (it
  // moves); new blocks in front of the first old one are placed right to
  // left from it. Returns the places and how many old blocks moved.
  function pushOn(order, w, was) {
    const xs = new Map();
    let moved = 0;
    const first = order.findIndex((id) => was(id) !== null);
    let x = was(order[first]);
    for (let i = first - 1; i >= 0; i--) {
      x -= w(order[i]) + SIZE.gap;
      xs.set(order[i], x);
    }
    let low = first > 0 ? xs.get(order[first - 1]) + w(order[first - 1]) + SIZE.gap : -Infinity;
    for (let i = first; i < order.length; i++) {
      const id = order[i];
      let at = was(id);
      if (at === null || at < low - 0.5) {
        if (at !== null) moved++;
        at = low;
      }
      xs.set(id, at);
      low = at + w(id) + SIZE.gap;
    }
    return { xs, moved };
  }

  // A tree's blocks at the places they had, each new block half way between
  // its neighbours in order, at its level; null when the old blocks are no
  // longer in order, at their levels, or a new one finds no room.
  function treePlaces(part, old, boxes, drawnBefore, heapLeft, originY, roomAhead) {
    const order = part.slice().sort((a, b) => boxes.get(a).x - boxes.get(b).x);
    for (let i = 0; i < old.length; i++) {
      const was = drawnBefore.get(old[i]);
      if (Math.abs(was.y - originY - boxes.get(old[i]).y) > 0.5) return null;
      if (i > 0 && was.x < drawnBefore.get(old[i - 1]).x) return null;
    }
    const column = (Math.max(...part.map((id) => boxes.get(id).w)) + 14) / 2;
    const at = new Map();
    // The next block in order that was drawn before, for each place.
    const nextOld = new Array(order.length).fill(null);
    for (let i = order.length - 2; i >= 0; i--) nextOld[i] = drawnBefore.has(order[i + 1]) ? order[i + 1] : nextOld[i + 1];
    for (const id of old) at.set(id, { x: drawnBefore.get(id).x, y: boxes.get(id).y });
    order.forEach((id, i) => {
      if (drawnBefore.has(id)) return;
      const y = boxes.get(id).y;
      const w = boxes.get(id).w;
      const before = i > 0 ? at.get(order[i - 1]) : null;
      const after = nextOld[i] ? drawnBefore.get(nextOld[i]) : null;
      const ideal = before && after ? (before.x + after.x) / 2 : before ? before.x + column : after.x - column;
      // Between its neighbours in order, and clear of the blocks of its level.
      let low = before ? before.x + 1 : -Infinity;
      let high = after ? after.x - 1 : Infinity;
      for (const [other, place] of at) {
        if (place.y !== y) continue;
        if (place.x < ideal) low = Math.max(low, place.x + boxes.get(other).w + 8);
        else high = Math.min(high, place.x - w - 8);
      }
      if (low > high) return;
      at.set(id, { x: Math.min(Math.max(ideal, low), high), y });
    });
    if (at.size !== order.length) return null;
    const levels = new Map();
    // A new block left of them all: the tree moves right once, leaving room.
    const least = Math.min(...order.map((id) => at.get(id).x));
    if (least < heapLeft - 4) {
      const shift = heapLeft - least + roomAhead * column;
      for (const place of at.values()) place.x += shift;
    } else if (least < heapLeft) {
      // A few pixels short: the new block alone moves in.
      for (const place of at.values()) place.x = Math.max(place.x, heapLeft);
    }
    for (const id of order) {
      const place = at.get(id);
      if (!levels.has(place.y)) levels.set(place.y, []);
      levels.get(place.y).push(id);
    }
    for (const ids of levels.values()) {
      for (let i = 1; i < ids.length; i++) {
        if (at.get(ids[i - 1]).x + boxes.get(ids[i - 1]).w + 8 > at.get(ids[i]).x) return null;
      }
    }
    return at;
  }

  // For each step of a run, how many times after it a block comes in front
  // of a structure: in front of an older block that no block pointed at (a
  // push onto a stack, an insert at a list's head), or as the new first child
  // of a tree's leftmost block (a key smaller than all). That is the room a
  // list or a tree is drawn with on its left. Told the run step by step:
  // count.step(i, heap, changes) with the step's heap and the blocks it
  // made, changed or deleted, each [id, before, after] (undefined where
  // there was or is none), then count.done() gives the rooms.
  function frontCounter(count) {
    const events = new Int32Array(count);
    const into = new Map(); // id -> how many pointers of blocks point at it
    const targets = (block) => (block ? pointersOfValue(block.fields || block.items || block.value, []) : []);
    // The first of a tree block's two or more pointer fields, as an id or null.
    const firstChild = (block) => {
      const fields = block && block.fields ? Object.values(block.fields).filter((v) => v === null || pointerKind(v) === 'ref') : [];
      return fields.length >= 2 ? (fields[0] && fields[0].ref) || null : undefined;
    };
    // Reached from a root through first children only.
    let parents = null; // child -> a block that points at it, made once a step when needed
    const leftmost = (heap, id) => {
      if (parents === null) {
        parents = new Map();
        for (const other of Object.keys(heap)) for (const to of targets(heap[other])) parents.set(to, other);
      }
      for (let depth = 0; depth < 1000; depth++) {
        const parent = parents.get(id);
        if (parent === undefined) return true;
        if (firstChild(heap[parent]) !== id) return false;
        id = parent;
      }
      return false;
    };
    function step(i, heap, changes) {
      if (changes.length === 0) return;
      const differ = changes.filter(([, before, after]) => before !== after);
      if (differ.length === 0) return;
      const was = new Map(differ.map(([id, before]) => [id, before]));
      // Whether a block was there at the step before.
      const wasThere = (id) => (was.has(id) ? was.get(id) !== undefined : id in heap);
      parents = null;
      for (const [id, before, after] of differ) {
        if (after === undefined) continue;
        const old = new Set(targets(before));
        for (const to of targets(after)) {
          if (old.has(to)) continue;
          if (wasThere(to) && serial(to) < serial(id) && !into.get(to)) events[i]++;
          else if (before !== undefined && serial(to) > serial(id) && firstChild(after) === to &&
            firstChild(before) === null && leftmost(heap, id)) events[i]++;
        }
      }
      for (const [, before] of differ) if (before !== undefined) for (const to of targets(before)) into.set(to, into.get(to) - 1);
      for (const [, , after] of differ) if (after !== undefined) for (const to of targets(after)) into.set(to, (into.get(to) || 0) + 1);
    }
    function done() {
      const after = new Int32Array(count);
      for (let i = count - 2; i >= 0; i--) after[i] = after[i + 1] + events[i + 1];
      return after;
    }
    return { step, done };
  }

  // frontCounter's rooms of a run given step by step whole: stepAt(i) gives
  // step i; a block that is the very object of the step before is taken as
  // unchanged.
  function frontGrowth(count, stepAt) {
    const counter = frontCounter(count);
    let before = {};
    for (let i = 0; i < count; i++) {
      const heap = stepAt(i).heap || {};
      if (heap === before) continue;
      const changes = [];
      for (const id of Object.keys(before)) if (heap[id] !== before[id]) changes.push([id, before[id], heap[id]]);
      for (const id of Object.keys(heap)) if (!(id in before)) changes.push([id, undefined, heap[id]]);
      counter.step(i, heap, changes);
      before = heap;
    }
    return counter.done();
  }

  // Places the bands top to bottom, each with lanes above and below its
  // rows: sets each box's x and y, its band and its row, and each band's
  // rows. Returns where the heap ends below and on the right.
  function placeBands(bands, boxes, entryY, heapLeft, count, opts) {
    let cursor = 8;
    let right = heapLeft;
    // Where each block was drawn at the step before, when the page gives it:
    // a block keeps its place while it stays in its structure.
    const drawnBefore = new Map();
    const roomAhead = opts.frontRoom !== undefined ? Math.min(SIZE.room, Math.max(1, opts.frontRoom)) :
      Math.min(SIZE.room, Math.max(1, (opts.heapMost || 0) - count));
    if (opts.previousScene) {
      for (const b of opts.previousScene.blocks) if (!b.ghost && !b.more) drawnBefore.set(b.key, b);
    }
    for (const band of bands) {
      const headingH = band.heading ? SIZE.heading : 0;
      const firstRow = band.shape.rows[0];
      let top = cursor;
      // Level with the slot that points into it, if that is further down.
      if (band.level) {
        const entryBox = band.part.map((id) => boxes.get(id)).find((b) => entryY.has(b.id) && b.row === 0);
        const middle = entryBox ? entryBox.y + SIZE.header + SIZE.cell / 2 : firstRow.y + SIZE.header + SIZE.cell / 2;
        top = Math.max(cursor, band.anchor - middle - headingH - SIZE.lane);
      }
      // Loose lost blocks are listed afresh: one that is newly lost takes its place in their order.
      let kept = band.kind === 'ghost' || band.loose ? null : keptPlace(band, boxes, drawnBefore, heapLeft, roomAhead);
      // A list or a tree drawn afresh while blocks are still to come in front
      // of one: room for them on its left, so that none of it moves then.
      if (!kept && opts.frontRoom > 0 && band.kind !== 'lost' && /list|tree/.test(band.shape.shape)) {
        // A block to come may be wider than these: some slack with each.
        const width = Math.max(...band.part.map((id) => boxes.get(id).w)) + SIZE.gap + SIZE.roomSlack;
        kept = { dx: Math.min(SIZE.room, opts.frontRoom) * width, originY: -Infinity };
      }
      // A heading that comes over blocks kept in place (a block held only by
      // a temporary for a step) takes the lane above them, which no arrow
      // into such a band needs.
      const above = kept && kept.originY > -Infinity && band.kind !== 'live' ? Math.max(SIZE.lane, headingH + 8) : headingH + SIZE.lane;
      // A band level with its slot follows the slot, not its place before.
      if (kept && !band.level && kept.originY > -Infinity) top = Math.max(cursor, kept.originY - above);
      band.top = top;
      band.headingY = top;
      const originY = top + above;
      for (const id of band.part) {
        const box = boxes.get(id);
        if (kept && kept.at) {
          box.x = kept.at.get(id).x;
          box.y = kept.at.get(id).y + originY;
        } else {
          box.x += heapLeft + (kept ? kept.dx : 0);
          box.y += originY;
        }
        box.band = band;
        right = Math.max(right, box.x + box.w);
      }
      band.rows = band.shape.rows.map((r, i) => ({
        y: r.y + originY, h: r.h, index: i, band, leftBlocked: !!r.leftBlocked,
        laneAbove: r.y + originY - SIZE.lane, laneBelow: r.y + originY + r.h,
      }));
      for (const id of band.part) boxes.get(id).rowRef = band.rows[boxes.get(id).row];
      const bottom = Math.max(...band.part.map((id) => boxes.get(id).y + boxes.get(id).h));
      band.bottom = bottom;
      if (band.heading) right = Math.max(right, heapLeft + textWidth(band.heading, 6.6));
      cursor = bottom + SIZE.lane + 6;
    }
    return { cursor, right };
  }

  const api = { placeBands, frontGrowth, frontCounter };
  if (parts) parts.places = api;
  else module.exports = api;
})();
