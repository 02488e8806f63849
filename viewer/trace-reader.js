// Reads traces of format 5, 4, 3 and 2 (docs/trace/FORMAT.md) for the step-through page:
// rebuilds a step's whole state from the keyframe before it and the changes
// after that keyframe, and only for the steps the page asks for.
//
//   const trace = StepperTraceReader.open(stepperTraces[0]);
//   trace.length, trace.step(57), trace.depth(57), trace.scan(visit)
//
// A rebuilt step has the keys of a whole step: line, stdout, frames, globals
// (when the program has any), heap, then those that hold for that step alone
// (returned). Rebuilt steps share the values they did not change with other
// steps: read them, never change them. Also loaded by the browser test.
'use strict';

globalThis.StepperTraceReader = (function () {
  const FORMAT = 5;
  // Format 3 only added keys to 2, 4 keys and input carried over, and 5 a
  // block's maker and a change's cells: all read alike.
  const READABLE = [2, 3, 4, 5];
  const STATE_KEYS = ['frames', 'globals', 'heap'];
  // Kept from step to step like the state, from format 4 on: a change holds
  // `input` only where the program has read more.
  const CARRIED_KEYS = ['input'];
  const KEYFRAME_ONLY = new Set(['line', 'file', 'out', 'input', 'frames', 'globals', 'heap']);
  const CHANGE_ONLY = new Set(['line', 'file', 'out', 'input', 'pop', 'changed', 'push', 'globals', 'global_cells',
    'blocks', 'block_cells', 'deleted']);
  // States kept for reuse: the page draws a step beside the one before and after it.
  const KEPT_STATES = 8;

  function isKeyframe(encoded) {
    return encoded.frames !== undefined;
  }

  function fromKeyframe(encoded) {
    const state = {};
    for (const key of CARRIED_KEYS.concat(STATE_KEYS)) if (encoded[key] !== undefined) state[key] = encoded[key];
    return state;
  }

  // A copy of value with the part at path (array indices and object keys,
  // from path[at] on) set to cell; the parts off the path are shared. When
  // copies are given (the scan's, see open's scan), each array or object
  // copied is told to copies.made(copy, value, index or key), and one this
  // step already copied (copies.owns) is set in place and told to
  // copies.also(copy, index or key): no state but this step's holds it.
  function withCell(value, path, at, cell, copies) {
    if (at === path.length) return cell;
    const key = path[at];
    if (copies && copies.owns(value)) {
      value[key] = withCell(value[key], path, at + 1, cell, copies);
      copies.also(value, key);
      return value;
    }
    const copy = Array.isArray(value) ? value.slice() : Object.assign({}, value);
    copy[key] = withCell(value[key], path, at + 1, cell, copies);
    if (copies) copies.made(copy, value, key);
    return copy;
  }

  // values (locals, globals or blocks by name, a copy of the state's) with
  // each one's cells set.
  function withCells(values, cells, copies) {
    if (cells) {
      for (const name of Object.keys(cells)) {
        let value = values[name];
        for (const [path, cell] of cells[name]) value = withCell(value, path, 0, cell, copies);
        values[name] = value;
      }
    }
    return values;
  }

  // The heap after one change: blocks deleted, made and changed, and the
  // cells of blocks set. `owned` says the heap given is this reader's own
  // working copy, which no step shares, and is changed in place; otherwise
  // a changed heap is a new object. Either way the keys stay in the order a
  // fresh copy would give them: those kept in their order, the new last.
  function applyHeap(heap, change, owned, copies) {
    if (!change.blocks && !change.deleted && !change.block_cells) return heap;
    const result = owned ? heap : Object.assign({}, heap);
    if (change.deleted) for (const id of change.deleted) delete result[id];
    return withCells(Object.assign(result, change.blocks), change.block_cells, copies);
  }

  // The state after one change: frames popped, changed and pushed, globals
  // set, heap blocks made, changed and deleted, and the cells of values set.
  // `state` is left as it was, but for its heap when ownHeap says the heap
  // is a working copy (applyHeap). copies: as withCell's.
  function apply(state, change, ownHeap, copies) {
    const frames = state.frames.slice();
    if (change.pop) frames.length -= change.pop;
    for (const frameChange of change.changed || []) {
      const frame = Object.assign({}, frames[frameChange.frame]);
      for (const key of Object.keys(frameChange)) {
        if (key !== 'frame' && key !== 'locals' && key !== 'gone' && key !== 'cells') frame[key] = frameChange[key];
      }
      if (frameChange.gone === undefined && (frameChange.locals || frameChange.cells)) {
        frame.locals = withCells(Object.assign({}, frame.locals, frameChange.locals), frameChange.cells, copies);
      } else if (frameChange.gone) {
        const gone = new Set(frameChange.gone);
        const locals = {};
        for (const name of Object.keys(frame.locals)) if (!gone.has(name)) locals[name] = frame.locals[name];
        frame.locals = withCells(Object.assign(locals, frameChange.locals), frameChange.cells, copies);
      }
      frames[frameChange.frame] = frame;
    }
    if (change.push) frames.push(...change.push);
    const result = {};
    for (const key of CARRIED_KEYS) {
      const value = change[key] !== undefined ? change[key] : state[key];
      if (value !== undefined) result[key] = value;
    }
    result.frames = frames;
    // Globals no change touched are the state's own object, shared.
    if (change.globals !== undefined || change.global_cells !== undefined) {
      result.globals = withCells(Object.assign({}, state.globals, change.globals), change.global_cells, copies);
    } else if (state.globals !== undefined) {
      result.globals = state.globals;
    }
    result.heap = applyHeap(state.heap, change, ownHeap, copies);
    return result;
  }

  // One pass over the encoded steps, reading only their small keys: where
  // each step's output ends, its call depth, where the keyframes are, and
  // what made each block ("malloc", "new[]" or "new"), kept for the steps
  // after it is gone.
  function index(encoded) {
    const outputEnds = new Array(encoded.length);
    const depths = new Int32Array(encoded.length);
    const keyframes = [];
    const pieces = [];
    const makers = new Map();
    let end = 0;
    let depth = 0;
    encoded.forEach((step, i) => {
      const blocks = isKeyframe(step) ? step.heap : step.blocks;
      if (blocks) {
        for (const id of Object.keys(blocks)) if (!makers.has(id)) makers.set(id, blocks[id].made || 'new');
      }
      if (step.out) {
        pieces.push(step.out);
        end += step.out.length;
      }
      outputEnds[i] = end;
      if (isKeyframe(step)) {
        keyframes.push(i);
        depth = step.frames.length;
      } else {
        depth += (step.push ? step.push.length : 0) - (step.pop || 0);
      }
      depths[i] = depth;
    });
    return { output: pieces.join(''), outputEnds, depths, keyframes, makers };
  }

  // A trace of format 1, whose every step is whole (a page saved before
  // format 2, or a hand-made trace of a test).
  function openWhole(raw) {
    const steps = raw.steps;
    const walk = (visit) => steps.forEach((step, i) => visit(step, i));
    return opened(raw, steps.length, (i) => steps[i], (i) => steps[i].frames.length, walk, () => undefined);
  }

  // What the page reads of an opened trace: the header's keys, the number
  // of steps, a step whole, a step's call depth, walk(visit), which calls
  // visit(state, i) for each step in order with its frames, globals and
  // heap, scan(visit), the same for what the page works out once over a
  // whole run (see open's scan), and made(id),
  // what made a block (undefined before format 5, or for a block no step
  // shows), and makers, all those found.
  function opened(raw, length, step, depth, walk, made, makers, scan) {
    const { format, program, source, code, files, end } = raw;
    return { format, program, source, code, files, end, length, step, depth, walk, scan: scan || wholeScan(length, step),
      made, makers: makers || new Set() };
  }

  // Whether two values of a trace are alike, keys in the same order.
  function equal(a, b) {
    if (a === b) return true;
    if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
    if (Array.isArray(a) !== Array.isArray(b)) return false;
    const keys = Object.keys(a);
    const others = Object.keys(b);
    if (keys.length !== others.length) return false;
    for (let i = 0; i < keys.length; i++) {
      if (keys[i] !== others[i] || !equal(a[keys[i]], b[keys[i]])) return false;
    }
    return true;
  }

  // A keyframe's state whose frames, locals, globals and blocks alike to
  // those of the state before are those very objects: to scan, a keyframe
  // changes only what the change before it would have.
  function sameAsBefore(next, before) {
    const same = (value, old) => (old !== undefined && equal(value, old) ? old : value);
    const sameValues = (values, old) => {
      if (!values || !old) return values;
      const result = {};
      for (const name of Object.keys(values)) result[name] = same(values[name], old[name]);
      return result;
    };
    next.frames = next.frames.map((frame, i) => {
      const old = before.frames[i];
      if (old === undefined || equal(frame, old)) return old || frame;
      return frame.locals && old.locals ? Object.assign({}, frame, { locals: sameValues(frame.locals, old.locals) }) : frame;
    });
    if (next.globals !== undefined) next.globals = sameValues(next.globals, before.globals);
    if (next.heap !== undefined) next.heap = sameValues(next.heap, before.heap);
    return next;
  }

  // scan(visit) over steps given whole (see open's scan): a block alike to
  // the step before's is handed on as that very object, and is no change.
  function wholeScan(length, step) {
    return (visit) => {
      let before = {};
      for (let i = 0; i < length; i++) {
        const given = step(i);
        const heap = {};
        const changes = [];
        for (const [id, block] of Object.entries(given.heap || {})) {
          const old = before[id];
          heap[id] = old !== undefined && equal(block, old) ? old : block;
          if (heap[id] !== old) changes.push([id, old, block]);
        }
        for (const id of Object.keys(before)) if (!(id in heap)) changes.push([id, before[id], undefined]);
        visit(given.heap === undefined ? given : Object.assign({}, given, { heap }), i, changes, Object.keys(heap).length,
          () => undefined);
        before = heap;
      }
    };
  }

  // The trace `raw` (a trace file's object), or null when it is of no format
  // this reader knows.
  function open(raw) {
    if (raw && raw.format === 1 && Array.isArray(raw.steps) && raw.steps.length > 0) return openWhole(raw);
    if (!raw || !READABLE.includes(raw.format) || !Array.isArray(raw.steps) || raw.steps.length === 0 ||
        !isKeyframe(raw.steps[0])) {
      return null;
    }
    const encoded = raw.steps;
    const { output, outputEnds, depths, keyframes, makers } = index(encoded);
    const kept = new Map(); // step index -> state, newest last

    function keyframeBefore(i) {
      let low = 0;
      let high = keyframes.length - 1;
      while (low < high) {
        const middle = (low + high + 1) >> 1;
        if (keyframes[middle] <= i) low = middle;
        else high = middle - 1;
      }
      return keyframes[low];
    }

    function stateAt(i) {
      if (kept.has(i)) return kept.get(i);
      let start = keyframeBefore(i);
      let state = null;
      for (const [at, keptState] of kept) {
        if (at >= start && at < i) {
          start = at;
          state = keptState;
        }
      }
      if (state === null) state = fromKeyframe(encoded[start]);
      // The states on the way are dropped: after the first change of the
      // heap, the heap is this loop's own copy, changed in place.
      let mine = null;
      for (let at = start + 1; at <= i; at++) {
        const heap = state.heap;
        state = apply(state, encoded[at], heap === mine);
        if (state.heap !== heap) mine = state.heap;
      }
      kept.set(i, state);
      if (kept.size > KEPT_STATES) kept.delete(kept.keys().next().value);
      return state;
    }

    function step(i) {
      const encodedStep = encoded[i];
      const state = stateAt(i);
      // The keys in the format's order: line, file, stdout, input, the state, the rest.
      const whole = { line: encodedStep.line };
      if (encodedStep.file !== undefined) whole.file = encodedStep.file;
      whole.stdout = output.slice(0, outputEnds[i]);
      for (const key of CARRIED_KEYS.concat(STATE_KEYS)) if (state[key] !== undefined) whole[key] = state[key];
      const skip = isKeyframe(encodedStep) ? KEYFRAME_ONLY : CHANGE_ONLY;
      for (const key of Object.keys(encodedStep)) if (!skip.has(key)) whole[key] = encodedStep[key];
      return whole;
    }

    // Each state from the one before, as the run made it: none is kept, and
    // no step is made whole.
    function walk(visit) {
      let state = null;
      encoded.forEach((encodedStep, i) => {
        state = isKeyframe(encodedStep) ? fromKeyframe(encodedStep) : apply(state, encodedStep);
        visit(state, i);
      });
    }

    // As walk, for what reads a run once in order and keeps no state: one
    // heap is changed in place from step to step, so a state is good only
    // during its visit. visit(state, i, changes, size) is also told the
    // heap's blocks this step made, changed or deleted, each [id, before,
    // after] (undefined where there was or is none), how many blocks there
    // are, and cellOf(value): [the value of the step before, then each index
    // or key set] for an array or object this step made from one of the step
    // before by setting elements or fields, else undefined.
    function scan(visit) {
      let state = null;
      let size = 0;
      // This step's copies, each to [the value it was made from, the keys
      // set]: emptied each step, so that no value keeps the run's values
      // before it.
      const cells = new Map();
      const cellOf = (value) => cells.get(value);
      const copies = {
        made(copy, value, key) {
          cells.set(copy, [value, key]);
        },
        owns: (value) => cells.has(value),
        also(copy, key) {
          const found = cells.get(copy);
          if (found.indexOf(key, 1) < 0) found.push(key);
        },
      };
      encoded.forEach((encodedStep, i) => {
        const changes = [];
        cells.clear();
        if (isKeyframe(encodedStep)) {
          const next = state ? sameAsBefore(fromKeyframe(encodedStep), state) : fromKeyframe(encodedStep);
          const before = (state && state.heap) || {};
          // A copy: the heap is changed in place, and the keyframe's is the trace's own.
          if (next.heap !== undefined) next.heap = Object.assign({}, next.heap);
          const heap = next.heap || {};
          for (const id of Object.keys(before)) if (heap[id] !== before[id]) changes.push([id, before[id], heap[id]]);
          for (const id of Object.keys(heap)) if (!(id in before)) changes.push([id, undefined, heap[id]]);
          state = next;
          size = Object.keys(heap).length;
        } else {
          const heap = state.heap;
          if (encodedStep.blocks || encodedStep.deleted || encodedStep.block_cells) {
            const touched = new Set([...(encodedStep.deleted || []), ...Object.keys(encodedStep.blocks || {}),
              ...Object.keys(encodedStep.block_cells || {})]);
            for (const id of touched) changes.push([id, heap[id], undefined]);
          }
          state = apply(state, encodedStep, true, copies);
          for (const change of changes) {
            change[2] = heap[change[0]];
            size += (change[2] !== undefined) - (change[1] !== undefined);
          }
        }
        visit(state, i, changes, size, cellOf);
      });
    }

    // A trace before format 5 says nothing of how blocks were made.
    const told = raw.format >= 5;
    return opened(raw, encoded.length, step, (i) => depths[i], walk, (id) => (told ? makers.get(id) : undefined),
      told ? new Set(makers.values()) : new Set(), scan);
  }

  return { open, FORMAT };
})();
