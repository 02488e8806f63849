// Lays out one step of a trace as a teacher would draw it: the frames in a
// column on the left, each a box of its variables, and the heap on the right,
// each structure drawn by its shape (a list in a row, a tree as a tree, a
// table of pointers as a column of slots with its chains running right), and
// every pointer as an arrow from its slot.
//
// Pure functions from a step (frames, globals, heap) to positioned boxes and
// routed arrows; no DOM. The page draws the result as SVG, and the pictures'
// generator does the same under node, so both show the same drawing.
//
// This module only runs the phases in turn, each in its own module under
// layout/: the frames' boxes (frames.js), the blocks' boxes (blocks.js), the
// shapes found in the heap (shapes.js, which asks table.js, list.js, tree.js
// and graph.js), the bands placed, kept where they were at the step before
// (places.js), and the arrows routed (arrows.js); the sizes and helpers they
// share are in common.js. It holds no measure and no rule of its own: a
// change to how something is drawn belongs in the phase that draws it.
'use strict';

(function () {
  const inNode = typeof module === 'object' && module.exports;
  const parts = inNode ? null : window.StepperLayoutParts;
  const load = (name) => (parts ? parts[name] : require('./layout/' + name + '.js'));
  const Common = load('common');
  const Frames = load('frames');
  const Blocks = load('blocks');
  const Shapes = load('shapes');
  const Places = load('places');
  const Arrows = load('arrows');
  const Values = inNode ? require('./values.js') : window.StepperValues;
  const { SIZE } = Common;

  // options: expanded (a Set of keys of values shown whole), framesWidth (the
  // least width of the frames' column, so that the heap stays in place while
  // calls come and go), previousScene (the layout of the step before, whose
  // blocks keep their places), frontRoom (how many blocks the run will still
  // put in front of a list: frontGrowth) and heapMost (the most blocks of
  // the run, for the room a list growing at its front is given when it has
  // none and frontRoom is not known), released (what giving a block back is
  // called, "deleted" or "freed": a word, or a function of the block's id).
  function layoutStep(step, previous, options) {
    const opts = options || {};
    const ctx = { expanded: opts.expanded || new Set(), frames: step.frames, compare: previous !== null && previous !== undefined };
    const heap = step.heap || {};
    const previousHeap = previous ? previous.heap || {} : null;

    // The frames, in their column.
    const frameBoxes = Frames.layoutFrames(step, previous || null, ctx);
    const framesW = Frames.placeColumn(frameBoxes, opts.framesWidth);
    const heapLeft = SIZE.left + framesW + SIZE.corridor;

    // The blocks, each a box, and the shapes they make, in bands.
    const roots = Frames.rootPointers(frameBoxes);
    const sorted = Shapes.sortBlocks(step, heap);
    const boxes = Blocks.makeBoxes(sorted.ids, heap, previousHeap, ctx, sorted.lost);
    const { bands, boxOf, entryY } = Shapes.findBands(heap, sorted, boxes, roots, ctx.expanded, opts.released || 'deleted');

    // The bands in their places, then the arrows between the boxes.
    const { cursor, right } = Places.placeBands(bands, boxes, entryY, heapLeft, sorted.ids.length, opts);
    const framesBottom = frameBoxes.length > 0 ? frameBoxes[frameBoxes.length - 1].y + frameBoxes[frameBoxes.length - 1].h : 0;
    // The boxes as they are drawn, in their order: no box comes or goes now.
    const blocks = [...boxes.values()];
    const { arrows, maxRight, maxBottom } = Arrows.routeArrows(roots, frameBoxes, framesW, blocks, boxes, boxOf, bands, right,
      Math.max(cursor, framesBottom + 8));
    const headings = bands.filter((b) => b.heading).map((b) => ({ x: heapLeft, y: b.headingY + 13, text: b.heading, kind: b.kind }));
    const shapes = bands.filter((b) => b.kind === 'live').map((b) => ({ shape: b.shape.shape, blocks: b.part.slice() }));
    return {
      width: Math.ceil(Math.max(maxRight, SIZE.left + framesW + 8) + 8),
      height: Math.ceil(maxBottom + 8),
      frames: frameBoxes,
      blocks,
      arrows,
      headings,
      shapes,
      heapLeft,
      framesWidth: framesW,
    };
  }

  // The blocks nothing the program holds leads to any more.
  function lostBlocks(step) {
    const heap = step.heap || {};
    return new Set(Object.keys(heap).filter((id) => Values.isLost(heap[id])));
  }

  // What the page works out once over a whole run (trace, from the trace
  // reader): the widest the frames' column gets (framesWidth, so that the
  // heap keeps its place), the most blocks at a step (heapMost) and each
  // step's frontRoom (frontGrowth), in one pass in which the reader shares
  // what a step did not change.
  function measureRun(trace) {
    let widest = 0;
    let most = 0;
    const front = Places.frontCounter(trace.length);
    trace.scan((state, i, changes, size, cellOf) => {
      widest = Math.max(widest, Frames.framesWidth(state, cellOf));
      most = Math.max(most, size);
      front.step(i, state.heap || {}, changes);
    });
    return { framesWidth: widest, heapMost: most, frontRoom: front.done() };
  }

  const api = {
    layoutStep, lostBlocks, measureRun, framesWidth: Frames.framesWidth, frontGrowth: Places.frontGrowth,
    pointerKind: Common.pointerKind, valueText: Common.valueText, blockName: Common.blockName, blockTitle: Common.blockTitle,
    isMore: Common.isMore, SIZE, CELL_LINE: Common.CELL_LINE,
  };
  if (inNode) module.exports = api;
  else window.StepperLayout = api;
})();
