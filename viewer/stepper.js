// The step-through page: plays the traces in `stepperTraces` one step at a time.
//
// Every text that comes from a program (its source, its output, its values)
// goes into the page through textContent, never as markup, so a program can
// never inject anything into the page.
'use strict';

(function () {
  const SVG_NS = 'http://www.w3.org/2000/svg';
  // Each trace through trace-reader.js, which rebuilds only the steps shown.
  const traces = (typeof stepperTraces === 'undefined' ? [] : stepperTraces).map((raw) => StepperTraceReader.open(raw));
  const Layout = window.StepperLayout;
  const Scene = window.StepperScene;
  const Values = window.StepperValues;

  const el = {
    programs: document.getElementById('programs'),
    sourceName: document.getElementById('source-name'),
    source: document.getElementById('source'),
    drawing: document.getElementById('drawing'),
    returned: document.getElementById('returned'),
    output: document.getElementById('output'),
    end: document.getElementById('end'),
    first: document.getElementById('first'),
    back: document.getElementById('back'),
    forward: document.getElementById('forward'),
    last: document.getElementById('last'),
    over: document.getElementById('over'),
    out: document.getElementById('out'),
    slider: document.getElementById('slider'),
    position: document.getElementById('position'),
    said: document.getElementById('said'),
    howto: document.getElementById('howto'),
    theme: document.getElementById('theme'),
    zoomIn: document.getElementById('zoom-in'),
    zoomOut: document.getElementById('zoom-out'),
    zoomFit: document.getElementById('zoom-fit'),
  };

  // What is shown: which trace, which step (0-based), and what the source
  // view has marked, so the next step can unmark just those lines.
  const state = {
    programIndex: -1,
    stepIndex: 0,
    lineElements: [],
    markedLines: [],
    expanded: new Set(),
    framesWidth: 0,
    zoom: 1,
    scene: null,
    // Which step and trace state.scene shows.
    sceneStep: -1,
    sceneProgram: -1,
    heapMost: 0,
    // For each step, how many blocks the run will still put in front of a list.
    frontRoom: [],
    lostBefore: new Set(),
    shownFile: null,
    // The drawn blocks of the step shown, by what they show, for the next step to reuse.
    drawn: new Map(),
    lastRenderMs: 0,
    // All that the run reads from its input, for the output to echo whole lines.
    typed: '',
    // The output's pieces as drawn, each [class, text, node], for the next step to keep.
    outputPieces: [],
  };

  function trace() {
    return traces[state.programIndex];
  }

  // The one way to a step's data: the step whole, as the reader rebuilds it.
  function stepAt(t, i) {
    return t.step(i);
  }

  function stepCount(t) {
    return t.length;
  }

  const same = Values.same;

  // Remembered across visits where the browser allows it.
  function remembered(key) {
    try {
      return window.localStorage.getItem(key);
    } catch {
      return null;
    }
  }

  function remember(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch {
      // A browser that keeps nothing for file:// pages: the page works without it.
    }
  }


  // The source of one of the program's files: the one the step is in, or the
  // one chosen in the file chooser of a program of several files.
  function buildSource(file) {
    const t = trace();
    state.shownFile = file || t.source;
    const chooser = Values.fileChooser(t, state.shownFile, (name) => {
      buildSource(name);
      scrollIntoView(renderSource(stepAt(t, state.stepIndex), null, null));
    });
    if (chooser) el.sourceName.replaceChildren(chooser);
    else el.sourceName.textContent = t.source || t.program;
    el.source.replaceChildren();
    state.lineElements = [];
    state.markedLines = [];
    const lines = String(Values.fileCode(t, state.shownFile) || '').split('\n');
    if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
    lines.forEach((text, i) => {
      const line = document.createElement('div');
      line.className = 'line';
      const number = document.createElement('span');
      number.className = 'num';
      number.textContent = String(i + 1);
      const mark = document.createElement('span');
      mark.className = 'mark';
      const code = document.createElement('span');
      code.className = 'code';
      code.textContent = text;
      line.append(number, mark, code);
      el.source.append(line);
      state.lineElements.push(line);
    });
  }

  // A mark stays on its line from one step to the next when the marks are
  // as they were: taken off and put back, they make the browser work out
  // the page's style again before the source scrolls. Returns the line to
  // keep in sight, if the step's file is shown: the caller scrolls to it
  // once all of the step is written, so that the browser lays the page out
  // once for the step and not after each part.
  function renderSource(step, nextStep, end) {
    const t = trace();
    const here = (place) => Values.fileOf(t, place) === state.shownFile;
    const marks = [];
    const markLine = (lineNumber, mark) => {
      const line = state.lineElements[lineNumber - 1];
      if (line) marks.push([line, mark]);
    };
    step.frames.slice(0, -1).forEach((frame) => {
      if (here(frame)) markLine(frame.line, 'waiting');
    });
    const shown = here(step);
    if (shown) {
      markLine(step.line, 'current');
      if (nextStep && here(nextStep)) markLine(nextStep.line, 'next');
      if (end && (end.kind === 'signal' || end.kind === 'memory') && typeof end.line === 'number') markLine(end.line, 'crash');
    }
    const before = state.markedLines;
    if (marks.length !== before.length || marks.some(([line, mark], i) => line !== before[i][0] || mark !== before[i][1])) {
      for (const [line, mark] of before) line.classList.remove(mark);
      for (const [line, mark] of marks) line.classList.add(mark);
      state.markedLines = marks;
    }
    return shown ? state.lineElements[step.line - 1] : null;
  }

  // Keeps the current line in sight, scrolling only the source box.
  function scrollIntoView(line) {
    if (!line) return;
    const box = el.source;
    const top = line.offsetTop;
    const margin = 2 * line.offsetHeight;
    if (top < box.scrollTop + margin || top + line.offsetHeight > box.scrollTop + box.clientHeight - margin) {
      box.scrollTop = Math.max(0, top - Math.round(box.clientHeight / 3));
    }
  }


  // The output so far, character for character, with what the program read
  // put in where it read it. What this step added is marked as new, input as
  // input, and blanks at the end of a line get a visible background. The
  // pieces the output had at the step before and still has stay as they
  // are: a long output is not written, and laid out, anew at every step.
  function renderOutput(shown, previousShown) {
    const text = shown.text;
    const previousText = previousShown.text;
    const newFrom = text.startsWith(previousText) ? previousText.length : 0;
    const cuts = new Set([0, newFrom, text.length]);
    for (const [start, stop] of shown.inputs) {
      cuts.add(start);
      cuts.add(stop);
    }
    const blanks = [];
    for (const match of text.matchAll(/[ \t]+(?=\n|$)/g)) {
      blanks.push([match.index, match.index + match[0].length]);
      cuts.add(match.index);
      cuts.add(match.index + match[0].length);
    }
    const points = [...cuts].sort((a, b) => a - b);
    // [class, text] of each piece, in order. Every end of a blank or an
    // input is a cut, so a piece lies wholly inside one or outside all;
    // both lists run in order, and are walked along with the pieces.
    const pieces = [];
    let blank = 0;
    let input = 0;
    const inside = (ranges, at, from, to) => at < ranges.length && ranges[at][0] <= from && to <= ranges[at][1];
    for (let i = 0; i + 1 < points.length; i++) {
      const [from, to] = [points[i], points[i + 1]];
      if (from === to) continue;
      while (blank < blanks.length && blanks[blank][1] <= from) blank++;
      while (input < shown.inputs.length && shown.inputs[input][1] <= from) input++;
      const classes = [];
      if (from >= newFrom) classes.push('new');
      if (inside(blanks, blank, from, to)) classes.push('blank');
      if (inside(shown.inputs, input, from, to)) classes.push('input');
      pieces.push([classes.join(' '), text.slice(from, to)]);
    }
    const drawn = state.outputPieces;
    let same = 0;
    while (same < drawn.length && same < pieces.length && drawn[same][0] === pieces[same][0] && drawn[same][1] === pieces[same][1]) same++;
    if (same === drawn.length && same === pieces.length) return;
    for (const piece of drawn.slice(same)) piece[2].remove();
    const made = pieces.slice(same).map(([className, piece]) => {
      if (className === '') return [className, piece, document.createTextNode(piece)];
      const span = document.createElement('span');
      span.className = className;
      span.textContent = piece;
      return [className, piece, span];
    });
    const fragment = document.createDocumentFragment();
    for (const piece of made) fragment.append(piece[2]);
    el.output.append(fragment);
    state.outputPieces = drawn.slice(0, same).concat(made);
  }


  // ---- The drawing: frames and heap, laid out by layout.js, drawn by scene.js

  // What place() last put in each parent.
  const placed = new WeakMap();

  const domFactory = {
    make(name, attributes, parent) {
      const node = document.createElementNS(SVG_NS, name);
      for (const key in attributes) node.setAttribute(key, String(attributes[key]));
      if (parent) parent.append(node);
      return node;
    },
    text(node, text) {
      node.textContent = text;
    },
    // Only what changed: the <svg>'s width, height or viewBox set again, even
    // to the value it has, makes the browser lay out the whole drawing again.
    set(node, attributes) {
      for (const key in attributes) {
        const value = String(attributes[key]);
        if (node.getAttribute(key) !== value) node.setAttribute(key, value);
      }
    },
    // The children that stay are not moved: what is gone goes first, so
    // that it stands in the way of none of them. Only place() changes the
    // children of the nodes it is given, so those it put there last time
    // are there still; a node made anew is in no parent yet.
    place(parent, nodes) {
      const before = placed.get(parent);
      placed.set(parent, nodes);
      // Most often a few nodes are new, each where the one it stands for was.
      if (before && before.length === nodes.length &&
          nodes.every((node, i) => node === before[i] || node.parentNode === null)) {
        nodes.forEach((node, i) => {
          if (node !== before[i]) parent.replaceChild(node, before[i]);
        });
        return;
      }
      const wanted = new Set(nodes);
      for (const child of [...parent.childNodes]) if (!wanted.has(child)) child.remove();
      let at = parent.firstChild;
      for (const node of nodes) {
        if (node === at) at = at.nextSibling;
        else parent.insertBefore(node, at);
      }
    },
  };

  function round(n) {
    return Math.round(n * 10) / 10;
  }

  // keepFrom: the scene drawn just before, when it showed this step or one
  // next to it; its blocks keep their places.
  function renderDrawing(step, previousStep, keepFrom) {
    const scene = Layout.layoutStep(step, previousStep, { expanded: state.expanded, framesWidth: state.framesWidth,
      released: (id) => Values.releasedWord(trace(), id),
      previousScene: keepFrom, heapMost: state.heapMost, frontRoom: state.frontRoom[state.stepIndex] });
    state.scene = scene;
    state.sceneStep = state.stepIndex;
    const root = Scene.renderScene(scene, domFactory, { expanded: state.expanded, zoom: state.zoom, cache: state.drawn });
    if (el.drawing.firstChild !== root || el.drawing.childNodes.length !== 1) el.drawing.replaceChildren(root);
    if (step.returned) {
      el.returned.hidden = false;
      el.returned.textContent =
        step.returned.function + ' returned ' + Layout.valueText(step.returned.value, step.frames) +
        Values.returnedLocalNote(step.returned);
    } else if (step.threw) {
      el.returned.hidden = false;
      el.returned.textContent = Values.thrownSentence(step.threw);
    } else {
      el.returned.hidden = true;
      el.returned.textContent = '';
    }
  }
  // How far the drawing must scroll, one way, to show [from, to] of the
  // pane's [start, end] with a margin: 0 when it is shown already, so that a
  // step never moves a drawing that shows what matters.
  function scrollNeed(from, to, start, end, margin) {
    if (from >= start && to <= end) return 0;
    if (to - from > end - start - 2 * margin || from < start) return from - start - margin;
    return to - end + margin;
  }

  // Brings the running frame's heading, then the block the step made or
  // changed, into the drawing's pane when they are off it. The block only
  // where the frame's heading stays in view; only the pane scrolls, never
  // the page.
  function keepInView() {
    const pane = el.drawing;
    const view = pane.getBoundingClientRect();
    const left = view.left + pane.clientLeft;
    const top = view.top + pane.clientTop;
    const [right, bottom] = [left + pane.clientWidth, top + pane.clientHeight];
    const margin = 8;
    const need = (rect) => [scrollNeed(rect.left, rect.right, left, right, margin), scrollNeed(rect.top, rect.bottom, top, bottom, margin)];
    const frame = pane.querySelector('g.frame.active .frame-box');
    const changedCell = pane.querySelector('g.block.new, g.block g.cell.changed');
    const block = changedCell && changedCell.closest('g.block');
    let head = null;
    if (frame) {
      const box = frame.getBoundingClientRect();
      // The heading and a few rows: a frame taller than the pane shows its top.
      head = { left: box.left, right: box.right, top: box.top, bottom: Math.min(box.bottom, box.top + 120) };
      const [dx, dy] = need(head);
      pane.scrollLeft += dx;
      pane.scrollTop += dy;
    }
    if (!block) return;
    const [dx, dy] = need(block.getBoundingClientRect());
    if (dx === 0 && dy === 0) return;
    if (head) {
      const box = frame.getBoundingClientRect();
      const moved = { left: box.left - dx, right: box.right - dx, top: box.top - dy, bottom: Math.min(box.bottom, box.top + 120) - dy };
      if (need(moved).some((d) => d !== 0)) return;
    }
    pane.scrollLeft += dx;
    pane.scrollTop += dy;
  }

  // ---- What a step changed, in words, for the live region ----------------

  // An iterator, pointer or reference an erase or insert left invalid. Past
  // the container's new end it points at no element (held is the container
  // as this step shows it, when known).
  function staleWords(container, at, held) {
    const index = /^\[(\d+)\]/.exec(at);
    const items = held && Array.isArray(held.items) ? held.items : null;
    const where = index && items && Number(index[1]) >= items.length
      ? 'past the last element of `' + container + '`, where no element is'
      : 'where `' + container + at + '` is now';
    return 'is no longer valid: an erase or insert in `' + container + '` moved the element it referred to ' +
      '(it points ' + where + '; a dangling iterator)';
  }

  // What a value now is, in words: a pointer by what it points at, as the
  // program would name that place; anything else by its text.
  function pointerWords(value, frames, was) {
    const at = (value && Values.pathText(value)) || '';
    switch (Layout.pointerKind(value)) {
      case 'null':
        return 'is now NULL';
      case 'ref':
        return 'now points at block ' + Layout.blockName(value.ref) + (at ? ' (at `' + at.replace(/^\./, '') + '`)' : '');
      case 'dangling':
        return 'now points at ' + Values.releasedWord(trace(), value.dangling) + ' block ' + Layout.blockName(value.dangling) + (at ? ' (at `' + at.replace(/^\./, '') + '`)' : '') +
          ' (a dangling pointer)';
      case 'frame': {
        const frame = frames && frames[value.frame];
        if (value.stale === true) return staleWords(value.local, at, frame && frame.locals[value.local]);
        return 'now points at `' + value.local + at + '`' + (frame ? ' in ' + frame.function : '');
      }
      case 'global':
        if (value.stale === true) {
          const globals = stepAt(trace(), state.stepIndex).globals || {};
          return staleWords(value.global, at, globals[value.global]);
        }
        return 'now points at global `' + value.global + at + '`';
      case 'text':
        return 'now points at the text ' + JSON.stringify(value.text);
      case 'function':
        return 'now points at function `' + value.function + '`';
      case 'invalid':
        return 'now points at nothing known';
      default:
        break;
    }
    // An iterator that refers to no element: end(), or one that ran past it.
    if (Values.isContainer(value) && value.container === 'iterator' && !value.items && !value.entries) {
      const kind = Layout.pointerKind(was);
      const owner = kind === 'frame' ? was.local : kind === 'global' ? was.global : null;
      return 'is now ' + (owner ? '`' + owner + '.end()`' : 'an end iterator') + ': it refers to no element';
    }
    return 'is now ' + Layout.valueText(value, frames);
  }

  // Where element i of `count` in a library container is, as the program
  // would write it; null for an element the program cannot name alone (the
  // middle of a queue), whose change is said as the whole container's.
  function elementPlace(place, container, i, count) {
    if (['vector', 'deque', 'array', 'span'].includes(container)) return place + '[' + i + ']';
    if (container === 'queue' || container === 'list') {
      if (i === 0) return place + '.front()';
      return i === count - 1 ? place + '.back()' : null;
    }
    if (container === 'forward_list') return i === 0 ? place + '.front()' : null;
    if (container === 'stack') return i === count - 1 ? place + '.top()' : null;
    if (container === 'priority_queue') return i === 0 ? place + '.top()' : null;
    if (container === 'tuple') return 'std::get<' + i + '>(' + place + ')';
    if (container === 'optional') return '*' + place;
    return null;
  }

  function isStruct(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value) && !Layout.pointerKind(value) &&
      !Values.isContainer(value) && !Values.isScalar(value) && typeof value.more !== 'number';
  }

  // The places a change wrote, each [place, now, before], named as the code
  // would name them: `p.y`, `pts[0].x`, `q.front()`, `perMajor["cs"]`. A
  // container that grew or shrank is one place, the container itself.
  function changedPlaces(place, value, old, out) {
    if (same(value, old)) return;
    if (Values.isContainer(value) && Values.isContainer(old) && value.container === old.container) {
      const items = value.items;
      if (Array.isArray(items) && Array.isArray(old.items) && items.length === old.items.length) {
        const places = items.map((item, i) => same(item, old.items[i]) ? '' : elementPlace(place, value.container, i, items.length));
        if (places.every((p) => p !== null)) {
          places.forEach((p, i) => {
            if (p) changedPlaces(p, items[i], old.items[i], out);
          });
          return;
        }
      } else if (Array.isArray(value.entries) && Array.isArray(old.entries)) {
        const pairs = (entries) => entries.filter((e) => Array.isArray(e) && e.length === 2);
        const key = (entry) => JSON.stringify(entry[0]);
        const was = new Map(pairs(old.entries).map((e) => [key(e), e[1]]));
        const now = new Set(pairs(value.entries).map(key));
        // A multimap's keys repeat, and an erased key is no place: the whole map is said.
        const keyed = was.size === old.entries.length && now.size === value.entries.length &&
          [...was.keys()].every((k) => now.has(k));
        if (keyed) {
          for (const entry of value.entries) {
            changedPlaces(place + '[' + Layout.valueText(entry[0], null) + ']', entry[1], was.get(key(entry)), out);
          }
          return;
        }
      }
    } else if (isStruct(value) && isStruct(old)) {
      for (const name of Object.keys(value)) changedPlaces(place + '.' + name, value[name], old[name], out);
      return;
    } else if (Array.isArray(value) && Array.isArray(old) && value.length === old.length) {
      value.forEach((item, i) => changedPlaces(place + '[' + i + ']', item, old[i], out));
      return;
    }
    out.push([place, value, old]);
  }

  function changedVariables(locals, before, frames, said) {
    for (const name of Object.keys(locals || {})) {
      const places = [];
      changedPlaces(name, locals[name], before ? before[name] : undefined, places);
      for (const [place, now, was] of places) said.push('`' + place + '` ' + pointerWords(now, frames, was) + '.');
    }
  }

  // The blocks drawn at both steps that the drawing moved, by the way they
  // went: "Blocks #3, #4 and #5 move right." A block that keeps its place
  // is not said.
  function movedSentences(before, now) {
    if (!before || !now) return [];
    const was = new Map(before.blocks.filter((b) => !b.ghost && !b.more).map((b) => [b.key, b]));
    const ways = new Map();
    for (const b of now.blocks) {
      const old = was.get(b.key);
      if (!old || b.ghost || b.more) continue;
      const [dx, dy] = [b.x - old.x, b.y - old.y];
      if (Math.abs(dx) < 1 && Math.abs(dy) < 1) continue;
      // A block that changes rows is said to go up or down, whatever its sideways move.
      const way = Math.abs(dy) >= 1 ? (dy > 0 ? 'down' : 'up') : dx > 0 ? 'right' : 'left';
      if (!ways.has(way)) ways.set(way, []);
      ways.get(way).push(Layout.blockName(b.id));
    }
    return [...ways].map(([way, names]) => (names.length === 1 ? 'Block ' + names[0] + ' moves ' :
      'Blocks ' + names.slice(0, -1).join(', ') + ' and ' + names[names.length - 1] + ' move ') + way + ' in the drawing.');
  }

  function stepSentence(step, previousStep, index, count, moves) {
    const said = [];
    // The line about to run reads a variable never given a value.
    const warning = step.never_set ? [step.never_set.message] : [];
    if (!previousStep) {
      said.push('Step ' + (index + 1) + ' of ' + count + '. Line ' + step.line + ' is next.', ...warning);
      return said.join(' ');
    }
    const end = trace().end;
    if (end && end.recorded && index === end.recorded.steps) {
      // The run went on without steps between the step before and this one.
      said.push(end.recorded.message, 'Line ' + step.line + ' is next.');
      return said.join(' ');
    }
    said.push('Line ' + previousStep.line + ' runs.');
    const depthNow = step.frames.length;
    const depthBefore = previousStep.frames.length;
    if (depthNow > depthBefore) said.push('It calls ' + step.frames[depthNow - 1].function + '.');
    if (step.returned) {
      said.push(step.returned.function + ' returns ' + Layout.valueText(step.returned.value, step.frames) +
        Values.returnedLocalNote(step.returned) + '.');
    } else if (step.threw) {
      // The frames an exception leaves return nothing.
      said.push(Values.thrownSentence(step.threw));
    } else if (depthNow < depthBefore) {
      said.push(previousStep.frames[depthBefore - 1].function + ' returns.');
    }
    const changes = [];
    // The running function's variables first, then its callers'.
    for (let f = depthNow - 1; f >= 0; f--) {
      const before = previousStep.frames[f];
      if (before && before.function === step.frames[f].function) changedVariables(step.frames[f].locals, before.locals, step.frames, changes);
    }
    if (step.globals) changedVariables(step.globals, previousStep.globals || {}, step.frames, changes);
    const heap = step.heap || {};
    const before = previousStep.heap || {};
    // A long string's characters are the string's, said with it: no block of their own.
    const own = (block) => block.string !== true;
    for (const id of Object.keys(heap)) {
      if (!(id in before) && own(heap[id])) changes.push('New block ' + Layout.blockName(id) + (heap[id].type ? ' (' + heap[id].type + ')' : '') + '.');
    }
    // A field or element written through a pointer (`head->next = nullptr;`,
    // `p[2] = 7;`) changes a block, not a variable; it is said as well.
    for (const id of Object.keys(heap)) {
      // A block the step did not change is, from the reader, the very object of the step before.
      if (heap[id] === before[id] || !(id in before)) continue;
      const name = Layout.blockName(id);
      const [now, was] = [heap[id], before[id]];
      const places = [];
      if (isStruct(now.fields) && isStruct(was.fields)) {
        for (const field of Object.keys(now.fields)) {
          if (field in was.fields) changedPlaces(field, now.fields[field], was.fields[field], places);
        }
        for (const [place, value, old] of places) {
          changes.push('Field `' + place + '` of block ' + name + ' ' + pointerWords(value, step.frames, old) + '.');
        }
      } else if (Array.isArray(now.items) && Array.isArray(was.items)) {
        changedPlaces('', now.items, was.items, places);
        for (const [place, value, old] of places) {
          changes.push((place ? 'Element `' + place + '` of block ' + name : 'Block ' + name) + ' ' + pointerWords(value, step.frames, old) + '.');
        }
      } else if ('value' in now && 'value' in was && !same(now.value, was.value)) {
        changes.push('Block ' + name + ' ' + pointerWords(now.value, step.frames, was.value) + '.');
      }
    }
    for (const id of Object.keys(before)) {
      if (id in heap || !own(before[id])) continue;
      // realloc copies a block it cannot grow in place and frees the old one.
      const to = step.moved && step.moved[id];
      changes.push('Block ' + Layout.blockName(id) + (to ? ' is moved to block ' + Layout.blockName(to) + ' by realloc, which frees the old one.' : ' is ' + Values.releasedWord(trace(), id) + '.'));
    }
    const lostNow = state.scene ? state.scene.blocks.filter((b) => b.lost).map((b) => b.id) : [];
    for (const id of lostNow) if (!state.lostBefore.has(id)) changes.push('Block ' + Layout.blockName(id) + ' is lost: nothing points to it.');
    said.push(...changes.slice(0, 4));
    if (changes.length > 4) said.push('And ' + (changes.length - 4) + ' more changes.');
    if (moves) said.push(...moves);
    said.push('Line ' + step.line + ' is next.', ...warning);
    return said.join(' ');
  }

  // A sentence into element, its `quoted` names as code, as the tracer and
  // this page write them; a sentence with an odd backtick stays as written.
  function showSentence(element, text) {
    const parts = text.split('`');
    if (parts.length % 2 === 0) {
      element.textContent = text;
      return;
    }
    element.replaceChildren(...parts.map((part, i) => {
      if (i % 2 === 0) return document.createTextNode(part);
      const code = document.createElement('code');
      code.textContent = part;
      return code;
    }));
  }

  // Shown on the last step, so it says what happens next: the step itself
  // has not run yet.
  function endText(end) {
    if (!end) return '';
    if (end.recorded) return end.recorded.message + ' ' + endText(Object.assign({}, end, { recorded: undefined }));
    if (end.kind === 'exit') {
      const leak = unfreedText(end);
      return 'After this step the program ends, with exit status ' + end.status + '.' + (leak ? ' ' + leak : '');
    }
    if (end.kind === 'signal') {
      if (end.exception) return Values.thrownSentence(end.exception) + ' The program ends: ' + (end.description || end.signal) + ' (' + end.signal + ').';
      return (typeof end.line === 'number' ? 'In line ' + end.line : 'After this step') + ' the program crashes: ' +
        (end.description || end.signal) + ' (' + end.signal + ').';
    }
    if (Values.endSentence(end)) return Values.endSentence(end);
    if (end.kind === 'limit') return end.message || 'The tracer stopped after ' + end.steps + ' steps.';
    return 'After this step the program ends: ' + JSON.stringify(end);
  }

  // The blocks the last step shows that nothing released by the time the
  // program exited (main's locals go after its last step, and with them the
  // last pointers to a list without a destructor): a leak, said by name.
  const RELEASING = { deleted: 'deleting', freed: 'freeing', 'deleted or freed': 'deleting or freeing' };
  function unfreedText(end) {
    const ids = end && Array.isArray(end.unfreed) ? end.unfreed : [];
    if (ids.length === 0) return '';
    const byWord = new Map();
    for (const id of ids) {
      const word = RELEASING[Values.releasedWord(trace(), id)] || 'releasing';
      if (!byWord.has(word)) byWord.set(word, []);
      byWord.get(word).push(Layout.blockName(id));
    }
    const parts = [...byWord].map(([word, names]) => 'without ' + word + (names.length === 1 ? ' block ' + names[0] :
      ' blocks ' + names.slice(0, -1).join(', ') + ' and ' + names[names.length - 1]));
    return 'The program ends ' + parts.join(' and ') + ': a memory leak.';
  }

  // A run that stopped (a crash, a memory error, a limit, an exit status
  // other than 0) or leaked says so in its last step's sentence, which is
  // read first, and not only in the note under the output (far down on a phone).
  function stoppedText(end) {
    if (end && end.kind === 'exit' && end.status === 0) return unfreedText(end);
    if (!end || (end.kind === 'exit' && end.status === 0)) return '';
    const text = endText(Object.assign({}, end, { recorded: undefined }));
    // A memory error's sentence says what the line does, not that the run ends.
    return end.kind === 'memory' ? text + ' The program is stopped there.' : text;
  }

  // On the last step: how the run ended, what it printed after the last
  // step (if anything), and what it wrote to its standard error.
  function renderEnd(end, isLast, stdoutSoFar) {
    el.end.hidden = !isLast;
    el.end.className = 'end' + (isLast && end ? ' ' + end.kind : '') + (isLast && unfreedText(end) ? ' leak' : '');
    if (!isLast) {
      el.end.replaceChildren();
      return;
    }
    const what = document.createElement('p');
    what.className = 'end-what';
    showSentence(what, endText(end));
    const parts = [what];
    const addText = (title, text) => {
      const heading = document.createElement('p');
      heading.textContent = title;
      const body = document.createElement('pre');
      body.textContent = text;
      parts.push(heading, body);
    };
    const finalStdout = end && typeof end.stdout === 'string' ? end.stdout : stdoutSoFar;
    if (finalStdout.startsWith(stdoutSoFar)) {
      if (finalStdout !== stdoutSoFar) addText('After this step it prints:', finalStdout.slice(stdoutSoFar.length));
    } else {
      addText('Its whole output:', finalStdout);
    }
    if (end && typeof end.stderr === 'string' && end.stderr !== '') addText('On its standard error:', end.stderr);
    el.end.replaceChildren(...parts);
  }


  function depth(i) {
    return trace().depth(i);
  }

  // The next step whose call stack is at most `limit` deep; where there is
  // none (the current frame has no caller left to return to, as at main's
  // closing brace while the destructors run), the last step.
  function nextWithin(from, limit) {
    const t = trace();
    const count = stepCount(t);
    for (let i = from + 1; i < count; i++) {
      if (t.depth(i) <= limit) return i;
    }
    return from < count - 1 ? count - 1 : -1;
  }

  function stepOver() {
    return nextWithin(state.stepIndex, depth(state.stepIndex));
  }

  function stepOut() {
    return nextWithin(state.stepIndex, depth(state.stepIndex) - 1);
  }

  function render(said) {
    const started = performance.now();
    const t = trace();
    const count = stepCount(t);
    const i = state.stepIndex;
    // The step before first: after a jump the reader then makes this one
    // from it, not from the keyframe again.
    const previousStep = i > 0 ? stepAt(t, i - 1) : null;
    const step = stepAt(t, i);
    const isLast = i === count - 1;

    if (Values.fileOf(t, step) !== state.shownFile) buildSource(Values.fileOf(t, step));
    const currentLine = renderSource(step, i + 1 < count ? stepAt(t, i + 1) : null, isLast ? t.end : null);
    // Before the output, which scrolls to its end in the room the end note leaves it.
    renderEnd(t.end, isLast, step.stdout || '');
    renderOutput(Values.consoleText(step.stdout || '', step.input, state.typed),
      previousStep ? Values.consoleText(previousStep.stdout || '', previousStep.input, state.typed) : Values.consoleText('', null));
    state.lostBefore = previousStep ? Layout.lostBlocks(previousStep) : new Set();
    const near = state.scene && state.programIndex === state.sceneProgram &&
      Math.abs(state.sceneStep - i) <= 1;
    // The drawing of the step before, to tell which blocks this one moved.
    const drawnBefore = near && state.sceneStep === i - 1 ? state.scene : null;
    state.sceneProgram = state.programIndex;
    renderDrawing(step, previousStep, near ? state.scene : null);
    if (said) {
      const stopped = isLast ? stoppedText(t.end) : '';
      const moves = said === 'next' ? movedSentences(drawnBefore, state.scene) : [];
      showSentence(el.said, stepSentence(step, said === 'next' ? previousStep : null, i, count, moves) + (stopped ? ' ' + stopped : ''));
    }

    el.first.disabled = i === 0;
    el.back.disabled = i === 0;
    el.forward.disabled = isLast;
    el.last.disabled = isLast;
    el.over.disabled = isLast;
    el.out.disabled = isLast;
    el.slider.max = String(count);
    el.slider.value = String(i + 1);
    el.position.textContent = 'Step ' + (i + 1) + ' of ' + count;
    for (const button of el.programs.children) {
      button.setAttribute('aria-pressed', String(button.dataset.index === String(state.programIndex)));
    }
    // Measured only now that all of the step is written, the sentence's
    // lines included, which take their room from the panes: the browser
    // lays the page out once, and the scrolls below change no layout.
    scrollIntoView(currentLine);
    el.output.scrollTop = el.output.scrollHeight;
    if (said) keepInView();
    state.lastRenderMs = performance.now() - started;
  }

  // The address names the step shown ("#nodechain/57"), so that a reload, a
  // bookmark or a link copied from the address bar opens it. Rewriting it
  // costs the browser several milliseconds a time, and Chromium ignores
  // rewrites past 200 in ten seconds (an arrow key held down), so it is
  // written once stepping has settled, and at once whenever the address may
  // be read or kept: the page hidden or left, the window's focus leaving for
  // the address bar, the pointer leaving the page, a key that is not a step
  // key, a link followed.
  const ADDRESS_SETTLE_MS = 100;
  // The keys that step, here or on the slider; any other may be on its way
  // to the browser's own use of the address (a reload, a bookmark).
  const STEP_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown',
    'o', 'O', 'u', 'U']);
  let addressTimer = 0;

  function shownAddress() {
    return '#' + encodeURIComponent(trace().program) + '/' + (state.stepIndex + 1);
  }

  function writeAddress() {
    if (addressTimer) clearTimeout(addressTimer);
    addressTimer = 0;
    if (state.programIndex < 0) return;
    const hash = shownAddress();
    if (location.hash === hash) return;
    try {
      history.replaceState(null, '', hash);
    } catch {
      // Some browsers refuse to rewrite a file:// address; the page works without it.
    }
  }

  function updateAddress() {
    if (addressTimer) clearTimeout(addressTimer);
    addressTimer = setTimeout(writeAddress, ADDRESS_SETTLE_MS);
  }

  // The legend's and the help's words for how this program makes blocks
  // and gives them back: `new` and deleted, `malloc` and freed, or both.
  function showBlockCalls() {
    const t = trace();
    for (const word of document.querySelectorAll('.released-word')) word.textContent = Values.releasedWord(t);
    const calls = Values.blockCalls(t);
    const codes = (names) => names.flatMap((name, i) => {
      const code = document.createElement('code');
      code.textContent = name;
      return i === 0 ? [code] : [' or ', code];
    });
    for (const where of document.querySelectorAll('.made-call')) where.replaceChildren(...codes(calls.made));
    for (const where of document.querySelectorAll('.release-call')) where.replaceChildren(...codes(calls.released));
  }

  function show(programIndex, stepIndex) {
    if (programIndex !== state.programIndex) {
      state.programIndex = programIndex;
      state.expanded = new Set();
      showBlockCalls();
      // The widest frames' column of the run, so that the heap keeps its place.
      const run = Layout.measureRun(trace());
      state.framesWidth = Math.min(run.framesWidth, 420);
      state.heapMost = run.heapMost;
      state.frontRoom = run.frontRoom;
      state.typed = Values.typedText(trace(), stepAt(trace(), stepCount(trace()) - 1));
      buildSource();
    }
    const before = state.stepIndex;
    state.stepIndex = Math.max(0, Math.min(stepIndex, stepCount(trace()) - 1));
    render(state.stepIndex === before + 1 ? 'next' : 'jump');
    updateAddress();
  }

  function go(stepIndex) {
    if (stepIndex >= 0) show(state.programIndex, stepIndex);
  }

  // "#nodechain/57" names a program and a step counted from 1; anything else
  // opens the first step of the first program.
  function fromAddress() {
    const match = /^#([^/]+)\/([1-9][0-9]*)$/.exec(location.hash);
    if (match) {
      let name = '';
      try {
        name = decodeURIComponent(match[1]);
      } catch {
        name = '';
      }
      const index = traces.findIndex((t) => t.program === name);
      const step = Number(match[2]) - 1;
      if (index >= 0 && step < stepCount(traces[index])) {
        show(index, step);
        return;
      }
    }
    show(0, 0);
  }

  function buildChooser() {
    el.programs.replaceChildren(...traces.map((t, index) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = t.program;
      button.dataset.index = String(index);
      button.addEventListener('click', () => show(index, 0));
      return button;
    }));
  }

  // The theme: the system's, until the switch picks the other one.
  const systemDark = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;

  // The theme the switch chose, or else the system's; stepper.css reads it
  // from data-theme alone.
  function applyTheme(theme) {
    const dark = theme === 'dark' || (theme !== 'light' && systemDark !== null && systemDark.matches);
    document.documentElement.dataset.theme = dark ? 'dark' : 'light';
    el.theme.setAttribute('aria-pressed', String(dark));
  }

  function setZoom(zoom) {
    state.zoom = Math.max(0.25, Math.min(3, zoom));
    const root = el.drawing.firstElementChild;
    if (root && state.scene) {
      root.setAttribute('width', round(state.scene.width * state.zoom));
      root.setAttribute('height', round(state.scene.height * state.zoom));
    }
  }

  function toggleExpand(key) {
    if (state.expanded.has(key)) state.expanded.delete(key);
    else state.expanded.add(key);
    render(null);
    // The focus stays with the value just opened or folded.
    const again = el.drawing.querySelector('[data-expand="' + CSS.escape(key) + '"]');
    if (again) again.focus();
  }

  function start() {
    applyTheme(remembered('stepper.theme'));
    if (systemDark !== null) systemDark.addEventListener('change', () => applyTheme(remembered('stepper.theme')));
    el.theme.addEventListener('click', () => {
      const theme = el.theme.getAttribute('aria-pressed') === 'true' ? 'light' : 'dark';
      remember('stepper.theme', theme);
      applyTheme(theme);
    });
    // "How to read this page" is open until it has been read and folded once.
    if (remembered('stepper.howto') === 'folded') el.howto.open = false;
    el.howto.addEventListener('toggle', () => {
      if (!el.howto.open) remember('stepper.howto', 'folded');
    });
    const usable = traces.every((t) => t !== null);
    if (traces.length === 0 || !usable) {
      el.said.textContent = 'No trace to show. Write the traces with tracer/trace.py, then their scripts with tracer/page.py scripts.';
      for (const control of [el.first, el.back, el.forward, el.last, el.over, el.out, el.slider]) control.disabled = true;
      return;
    }
    buildChooser();
    el.first.addEventListener('click', () => go(0));
    el.back.addEventListener('click', () => go(state.stepIndex - 1));
    el.forward.addEventListener('click', () => go(state.stepIndex + 1));
    el.last.addEventListener('click', () => go(stepCount(trace()) - 1));
    el.over.addEventListener('click', () => go(stepOver()));
    el.out.addEventListener('click', () => go(stepOut()));
    el.slider.addEventListener('input', () => go(Number(el.slider.value) - 1));
    el.zoomIn.addEventListener('click', () => setZoom(state.zoom * 1.25));
    el.zoomOut.addEventListener('click', () => setZoom(state.zoom / 1.25));
    el.zoomFit.addEventListener('click', () => {
      const room = el.drawing.clientWidth - 4;
      setZoom(state.scene && state.scene.width > room ? room / state.scene.width : 1);
    });
    el.drawing.addEventListener('click', (event) => {
      const target = event.target.closest && event.target.closest('[data-expand]');
      if (target) toggleExpand(target.getAttribute('data-expand'));
    });
    el.drawing.addEventListener('keydown', (event) => {
      const target = event.target.closest && event.target.closest('[data-expand]');
      if (target && (event.key === 'Enter' || event.key === ' ')) {
        event.preventDefault();
        toggleExpand(target.getAttribute('data-expand'));
      }
    });
    // The address is written at once wherever it may be read or kept next.
    window.addEventListener('pagehide', writeAddress);
    window.addEventListener('blur', writeAddress);
    document.addEventListener('visibilitychange', writeAddress);
    document.addEventListener('mouseout', (event) => {
      if (!event.relatedTarget) writeAddress();
    });
    document.addEventListener('click', (event) => {
      if (event.target.closest && event.target.closest('a[href]')) writeAddress();
    }, true);
    document.addEventListener('keydown', (event) => {
      if (event.altKey || event.ctrlKey || event.metaKey || !STEP_KEYS.has(event.key)) writeAddress();
    }, true);
    document.addEventListener('keydown', (event) => {
      if (event.altKey || event.ctrlKey || event.metaKey) return;
      // The slider moves itself with these keys.
      if (event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement) return;
      const moves = {
        ArrowLeft: () => state.stepIndex - 1,
        ArrowRight: () => state.stepIndex + 1,
        Home: () => 0,
        End: () => stepCount(trace()) - 1,
        o: stepOver,
        O: stepOver,
        u: stepOut,
        U: stepOut,
      };
      if (!(event.key in moves) || (event.shiftKey && event.key.startsWith('Arrow'))) return;
      event.preventDefault();
      const target = moves[event.key]();
      if (target >= 0 && target < stepCount(trace())) go(target);
    });
    window.addEventListener('hashchange', fromAddress);
    fromAddress();
  }

  // For the browser test and for pages that embed this one: open a step
  // directly, and read how long a step took to draw and how it was laid out.
  window.stepperPage = {
    show: (program, stepNumber) => show(traces.findIndex((t) => t.program === program), stepNumber - 1),
    // The address of the step shown, which the page's address holds once
    // stepping has settled.
    get address() {
      return state.programIndex < 0 ? '' : shownAddress();
    },
    get lastRenderMs() {
      return state.lastRenderMs;
    },
    get scene() {
      return state.scene;
    },
    // What the drawing was drawn with: the values opened, and the zoom.
    get expanded() {
      return new Set(state.expanded);
    },
    get zoom() {
      return state.zoom;
    },
  };

  // The editor page, which holds this page in a sandboxed frame, says which
  // step to open; only the frame's parent is listened to.
  window.addEventListener('message', (event) => {
    const asked = event.data && event.data.show;
    if (event.source !== window.parent || window.parent === window || !asked) return;
    window.stepperPage.show(String(asked.program), Number(asked.step));
  });

  start();
})();
