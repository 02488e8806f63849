// Draws a laid-out step (layout.js) as SVG: the frames, the blocks, the
// headings and the arrows. The page makes the elements in its DOM; the
// pictures' generator makes the same elements as text, under node, so a
// picture is drawn by the very code that draws the page.
'use strict';

(function () {
  const Layout = typeof module === 'object' && module.exports ? require('./layout.js') : window.StepperLayout;
  const SVG_NS = 'http://www.w3.org/2000/svg';

  // Where the elements are made: the page's DOM, or text for a picture.
  let maker = null;
  let expanded = new Set();

  function svg(name, attributes, parent) {
    return maker.make(name, attributes, parent);
  }

  function round(n) {
    return Math.round(n * 10) / 10;
  }

  function svgText(parent, x, y, text, className, anchor) {
    const attributes = { x: round(x), y: round(y), class: className };
    if (anchor) attributes['text-anchor'] = anchor;
    const node = svg('text', attributes, parent);
    maker.text(node, text);
    return node;
  }

  const ARROW_KINDS = ['link', 'main', 'call', 'dangling'];

  // Arrowheads, and the patterns that tell lost and deleted blocks apart
  // without colour.
  function defs(root) {
    const d = svg('defs', {}, root);
    defsInside(d);
    return d;
  }

  function defsInside(d) {
    for (const name of ARROW_KINDS) {
      const marker = svg('marker', {
        id: 'arrow-' + name, viewBox: '0 0 10 10', refX: 9, refY: 5,
        markerWidth: 7, markerHeight: 7, orient: 'auto-start-reverse', class: 'arrowhead ' + name,
      }, d);
      svg('path', { d: 'M0,1 L10,5 L0,9 z' }, marker);
    }
    const hatch = svg('pattern', { id: 'hatch-lost', width: 8, height: 8, patternUnits: 'userSpaceOnUse',
      patternTransform: 'rotate(45)' }, d);
    svg('rect', { width: 8, height: 8, class: 'hatch-ground lost' }, hatch);
    svg('line', { x1: 0, y1: 0, x2: 0, y2: 8, class: 'hatch-line lost' }, hatch);
    const cross = svg('pattern', { id: 'hatch-deleted', width: 10, height: 10, patternUnits: 'userSpaceOnUse' }, d);
    svg('rect', { width: 10, height: 10, class: 'hatch-ground deleted' }, cross);
    svg('path', { d: 'M0,0 L10,10 M10,0 L0,10', class: 'hatch-line deleted' }, cross);
  }

  // A path through the points, its corners rounded.
  function roundedPath(points) {
    const kept = points.filter((p, i) => i === 0 || p[0] !== points[i - 1][0] || p[1] !== points[i - 1][1]);
    let d = 'M' + round(kept[0][0]) + ',' + round(kept[0][1]);
    for (let i = 1; i < kept.length - 1; i++) {
      const [px, py] = kept[i - 1];
      const [cx, cy] = kept[i];
      const [nx, ny] = kept[i + 1];
      const before = Math.hypot(cx - px, cy - py);
      const after = Math.hypot(nx - cx, ny - cy);
      const r = Math.min(6, before / 2, after / 2);
      d += ' L' + round(cx - (cx - px) / before * r) + ',' + round(cy - (cy - py) / before * r) +
        ' Q' + round(cx) + ',' + round(cy) + ' ' + round(cx + (nx - cx) / after * r) + ',' + round(cy + (ny - cy) / after * r);
    }
    const [lx, ly] = kept[kept.length - 1];
    return d + ' L' + round(lx) + ',' + round(ly);
  }

  // A "61 × NULL" or "… 40 more" that opens (or closes) when clicked.
  function expander(parent, x, y, text, key, anchor) {
    const attributes = { x: round(x), y: round(y), class: 'expand', 'data-expand': key, role: 'button', tabindex: 0,
      'aria-label': (expanded.has(key) ? 'Show fewer: ' : 'Show all: ') + text };
    if (anchor) attributes['text-anchor'] = anchor;
    const node = svg('text', attributes, parent);
    maker.text(node, text);
    return node;
  }

  // What a frame's group says of it: whether it runs, which it is, and its
  // name and line for a screen reader.
  function frameAttributes(f) {
    return { class: 'frame' + (f.active ? ' active' : '') + (f.key === 'global' ? ' globals' : ''),
      'data-frame': f.key, role: 'group', 'aria-label': f.title + (f.where ? ', ' + f.where : '') };
  }

  // A frame's box, its heading and its rule: all of it but its rows. Each
  // piece is made by part(look, draw), where look is all the piece shows
  // and draw(parent) makes it: at once into the frame's group, or kept from
  // the step before while its look stays the same.
  function frameBoxParts(f, part) {
    const S = Layout.SIZE;
    const pieces = [
      part(['box', f.x, f.y, f.w, f.h], (g) => svg('rect', { x: f.x, y: f.y, width: f.w, height: f.h, rx: 4, class: 'frame-box' }, g)),
      part(['fn', f.x, f.y, f.title], (g) => svgText(g, f.x + 8, f.y + 14, f.title, 'fn')),
    ];
    if (f.where) pieces.push(part(['at', f.x, f.y, f.w, f.where], (g) => svgText(g, f.x + f.w - 8, f.y + 14, f.where, 'at', 'end')));
    pieces.push(part(['rule', f.x, f.y, f.w], (g) => svg('line', { x1: f.x, y1: f.y + S.title, x2: f.x + f.w, y2: f.y + S.title, class: 'frame-rule' }, g)));
    if (f.none) pieces.push(part(['none', f.x, f.y], (g) => svgText(g, f.x + 8, f.y + S.title + 16, 'no variables', 'none')));
    return pieces;
  }

  // One row of frame f: a variable, a field or a slot, or a compound value
  // on the lines under its name. It reads of f only where f is and how wide.
  function drawFrameRow(g, f, row) {
    const S = Layout.SIZE;
    const valueX = f.x + 16 + f.nameW;
    const y = f.y + row.y;
    const rg = svg('g', { class: 'var ' + row.kind + (row.changed ? ' changed' : ''), 'data-var': row.key || '' }, g);
    if (row.changed) svg('rect', { x: f.x + 2, y: y + 1, width: f.w - 4, height: S.row - 2, rx: 2, class: 'changed-bg' }, rg);
    svgText(rg, f.x + 8 + row.depth * 12, y + 15, row.name, 'name');
    if (row.kind === 'pointer') {
      const kind = row.pointer === 'dangling' || (row.value && row.value.stale === true) ? 'dangling' : 'link';
      svg('circle', { cx: round(row.dot[0]), cy: round(row.dot[1]), r: 3, class: 'dot ' + kind }, rg);
    } else if (row.kind === 'text' || row.kind === 'nullrun') {
      const text = row.kind === 'nullrun' ? expander(rg, valueX, y + 15, row.text, row.expand)
        : svgText(rg, valueX, y + 15, row.pointer === 'null' ? 'NULL' : row.text, 'value' + (row.pointer ? ' v-' + row.pointer : ''));
      if (row.full && row.full !== row.text) maker.text(svg('title', {}, text), row.full);
    } else if (row.kind === 'label' && row.text) {
      svgText(rg, valueX, y + 15, row.text, 'caption');
    }
    if (row.caption) svgText(rg, valueX, y + 15, row.caption, 'caption');
    const left = f.x + 8 + row.depth * 12;
    if (row.kind === 'cells') drawCells(rg, left, f.y + row.y0, row);
    else if (row.kind === 'grid') drawGrid(rg, left, f.y + row.y0, row);
    else if (row.kind === 'table') drawTable(rg, left, f.y + row.y0, row);
    else if (row.kind === 'map') drawMap(rg, left, f.y + row.y0, row);
    return rg;
  }

  function drawFrame(root, f) {
    const g = svg('g', frameAttributes(f), root);
    frameBoxParts(f, (look, draw) => draw(g));
    for (const row of f.rows) drawFrameRow(g, f, row);
    return g;
  }

  // The texts under a compound value: "… 12 more" (which opens it, or
  // "show fewer"), then what the trace itself left out.
  function drawTail(g, x, y, row) {
    const extra = row.more || row.less;
    if (extra) {
      expander(g, x, y, extra.text, extra.expand);
      y += Layout.SIZE.row;
    }
    if (row.untraced) svgText(g, x, y, row.untraced, 'caption untraced');
  }

  // A cell of a frame's compound value, named by its path so that an arrow
  // or a test can find it.
  function cellBox(g, x, y, w, h, path, changed) {
    const attributes = { x: round(x), y: round(y), width: round(w), height: h, class: 'cell-box' + (changed ? ' changed' : '') };
    if (path) attributes['data-path'] = path;
    return svg('rect', attributes, g);
  }

  function drawCells(g, x, y, row) {
    const S = Layout.SIZE;
    const line = Layout.CELL_LINE;
    if (row.empty) {
      svg('rect', { x: round(x), y: y + 18, width: round(row.w), height: S.row, class: 'empty-box' }, g);
      svgText(g, x + row.w / 2, y + 18 + 15, 'empty', 'none', 'middle');
    }
    for (const cell of row.cells) {
      const cy = y + cell.line * line;
      svgText(g, x + cell.x + cell.w / 2, cy + 16, String(cell.index), 'index', 'middle');
      cellBox(g, x + cell.x, cy + 18, cell.w, S.row, row.key + '[' + cell.index + ']', cell.changed);
      const text = svgText(g, x + cell.x + cell.w / 2, cy + 18 + 15, cell.text, 'value', 'middle');
      if (cell.full && cell.full !== cell.text) maker.text(svg('title', {}, text), cell.full);
    }
    drawTail(g, x, y + row.lines * line + 16, row);
  }

  function drawGrid(g, x, y, row) {
    const S = Layout.SIZE;
    row.texts[0].forEach((_, c) => svgText(g, x + row.indexW + c * row.cellW + row.cellW / 2, y + 10, String(c), 'index', 'middle'));
    row.texts.forEach((line, r) => {
      const cy = y + 14 + r * S.row;
      svgText(g, x, cy + 15, '[' + r + ']', 'index');
      line.forEach((text, c) => {
        cellBox(g, x + row.indexW + c * row.cellW, cy, row.cellW, S.row, row.key + '[' + r + '][' + c + ']');
        svgText(g, x + row.indexW + c * row.cellW + row.cellW / 2, cy + 15, text, 'value', 'middle');
      });
    });
    drawTail(g, x, y + 14 + row.texts.length * S.row + 15, row);
  }

  function drawTable(g, x, y, row) {
    const S = Layout.SIZE;
    let cx = x;
    row.fields.forEach((field, c) => {
      svgText(g, cx + row.widths[c] / 2, y + 11, field, 'index', 'middle');
      row.texts.forEach((line, r) => {
        const cy = y + 14 + r * S.row;
        cellBox(g, cx, cy, row.widths[c], S.row, row.key + '[' + r + '].' + field);
        svgText(g, cx + row.widths[c] / 2, cy + 15, line[c], 'value', 'middle');
      });
      cx += row.widths[c];
    });
    drawTail(g, x, y + 14 + row.texts.length * S.row + 15, row);
  }

  // A map: a key -> value table, keys on the left.
  function drawMap(g, x, y, row) {
    const S = Layout.SIZE;
    const vx = x + row.keyW + row.arrowW;
    svgText(g, x + row.keyW / 2, y + 11, 'key', 'index', 'middle');
    svgText(g, vx + row.valueW / 2, y + 11, 'value', 'index', 'middle');
    row.texts.forEach(([key, value], r) => {
      const cy = y + 14 + r * S.row;
      svg('rect', { x: round(x), y: cy, width: round(row.keyW), height: S.row, class: 'key-box', 'data-key-of': row.key + row.paths[r] }, g);
      svgText(g, x + row.keyW / 2, cy + 15, key, 'value', 'middle');
      svgText(g, x + row.keyW + row.arrowW / 2, cy + 15, '\u2192', 'index', 'middle');
      cellBox(g, vx, cy, row.valueW, S.row, row.key + row.paths[r], row.changedAt[r]);
      svgText(g, vx + row.valueW / 2, cy + 15, value, 'value', 'middle');
    });
    drawTail(g, x, y + 14 + row.texts.length * S.row + 15, row);
  }

  function drawBlock(root, box) {
    const S = Layout.SIZE;
    if (box.more) {
      const g = svg('g', { class: 'more-blocks', 'data-more': box.key }, root);
      svg('rect', { x: round(box.x), y: round(box.y + S.header), width: round(box.w), height: S.cell, rx: 3, class: 'more-box' }, g);
      expander(g, box.x + box.w / 2, box.y + S.header + S.cell / 2 + 4, box.text, box.expand, 'middle');
      return g;
    }
    if (box.ghost) {
      const g = svg('g', { class: 'freed', 'data-freed': box.id }, root);
      svg('rect', { x: round(box.x), y: round(box.y + S.header), width: box.w, height: S.cell, rx: 3, class: 'freed-box' }, g);
      svgText(g, box.x, box.y + 11, Layout.blockName(box.id), 'block-name');
      svgText(g, box.x + box.w / 2, box.y + S.header + S.cell / 2 + 4, box.word || 'deleted', 'freed-text', 'middle');
      return g;
    }
    const g = svg('g', { class: 'block' + (box.isNew ? ' new' : '') + (box.lost ? ' lost' : ''), 'data-block': box.id }, root);
    // New is also told by a thick border, lost by a hatching and its heading.
    maker.text(svg('title', {}, g), Layout.blockName(box.id) + ': ' + (box.block.type || 'a block of unknown type') +
      (box.isNew ? ', new in this step' : '') + (box.lost ? ', lost: nothing points to it' : ''));
    svgText(g, box.x, box.y + 11, Layout.blockTitle(box.id, box.block), 'block-name');
    for (const cell of box.cells) {
      const x = box.x + cell.x;
      const y = box.y + cell.y;
      const cg = svg('g', { class: 'cell ' + cell.kind + (cell.changed ? ' changed' : '') + (cell.empty ? ' empty' : ''),
        'data-field': cell.name }, g);
      const rect = { x: round(x), y: round(y), width: round(cell.w), height: round(cell.h), class: 'cell-box' };
      if (cell.path) rect['data-path'] = cell.path;
      svg('rect', rect, cg);
      if (box.vertical) {
        svgText(cg, x + 5, y + cell.h / 2 + 4, cell.name, 'field-name');
      } else {
        svgText(cg, x + cell.w / 2, y + 10, cell.name, 'field-name', 'middle');
      }
      const vx = box.vertical ? x + cell.nameW + 12 : x + cell.w / 2;
      const vy = box.vertical ? y + cell.h / 2 + 4 : y + 27;
      const anchor = box.vertical ? null : 'middle';
      if (cell.kind === 'value') {
        const text = svgText(cg, vx, vy, cell.text, 'value', anchor);
        if (cell.full && cell.full !== cell.text) maker.text(svg('title', {}, text), cell.full);
      } else if (cell.kind === 'nullrun' || cell.kind === 'more') {
        if (cell.expand) expander(cg, vx, vy, cell.text, cell.expand, anchor);
        else {
          const text = svgText(cg, vx, vy, cell.text, 'value', anchor);
          if (cell.full && cell.full !== cell.text) maker.text(svg('title', {}, text), cell.full);
        }
      } else if (cell.pointer === 'null') {
        svgText(cg, vx, vy - 1, 'NULL', 'null-in-cell', anchor);
      } else if (cell.dot) {
        svg('circle', { cx: round(cell.dot[0]), cy: round(cell.dot[1]), r: 3,
          class: 'dot ' + (cell.pointer === 'dangling' ? 'dangling' : 'link') }, cg);
      }
    }
    if (box.lost) svg('rect', { x: round(box.x), y: round(box.y + S.header), width: round(box.w), height: round(box.h - S.header),
      class: 'lost-hatch' }, g);
    return g;
  }

  // Whether two numbers are drawn differently; most are equal, and need no rounding.
  function differ(m, n) {
    return m !== n && round(m) !== round(n);
  }

  // Whether two boxes draw alike: all that drawBlock reads of them, rounded
  // as it rounds. Compared field by field, with no text made: it runs for
  // every block at every step.
  function sameBlock(a, b) {
    if (differ(a.x, b.x) || differ(a.y, b.y) || differ(a.w, b.w) || differ(a.h, b.h) ||
        !a.isNew !== !b.isNew || !a.lost !== !b.lost || !a.vertical !== !b.vertical || !a.ghost !== !b.ghost ||
        a.id !== b.id || a.text !== b.text || a.expand !== b.expand || a.word !== b.word || !a.block !== !b.block) {
      return false;
    }
    // The title: the type, and how many shared_ptrs share the block.
    if (a.block && (a.block.type !== b.block.type || a.block.uses !== b.block.uses)) return false;
    const cells = a.cells || [];
    const others = b.cells || [];
    if (cells.length !== others.length) return false;
    for (let i = 0; i < cells.length; i++) {
      const c = cells[i];
      const d = others[i];
      if (c.name !== d.name || c.text !== d.text || c.full !== d.full || c.kind !== d.kind || c.pointer !== d.pointer ||
          c.path !== d.path || c.expand !== d.expand || c.nameW !== d.nameW || !c.changed !== !d.changed || !c.empty !== !d.empty ||
          differ(c.x, d.x) || differ(c.y, d.y) || differ(c.w, d.w) || differ(c.h, d.h) ||
          !c.dot !== !d.dot || (c.dot && (differ(c.dot[0], d.dot[0]) || differ(c.dot[1], d.dot[1])))) {
        return false;
      }
    }
    return true;
  }

  // Whether two arrows run through the same points: then their paths are alike.
  function samePoints(points, others) {
    if (points.length !== others.length) return false;
    for (let i = 0; i < points.length; i++) {
      if (points[i][0] !== others[i][0] || points[i][1] !== others[i][1]) return false;
    }
    return true;
  }

  // Which of a box's texts that open or fold stand open, one bit each:
  // what they say ("Show all", "Show fewer") follows.
  function openBits(box) {
    let bits = box.expand && expanded.has(box.expand) ? '1' : '0';
    for (const c of box.cells || []) if (c.expand) bits += expanded.has(c.expand) ? '1' : '0';
    return bits;
  }

  // The whole drawing as one <svg>, `zoom` times its natural size.
  // factory: make(name, attributes, parent) and text(node, text); with
  // set(node, attributes) and place(parent, nodes) (which makes `nodes` the
  // children of parent, in order, moving as few as it can) too,
  // options.cache (a Map, filled on each call) keeps the <svg> and the
  // drawings of frames, blocks and arrows that did not change from the call
  // before, so that the browser redraws only what changed.
  function renderScene(scene, factory, options) {
    const opts = options || {};
    maker = factory;
    expanded = opts.expanded || new Set();
    const zoom = opts.zoom || 1;
    const attributes = {
      xmlns: SVG_NS, role: opts.role || 'group', 'aria-label': opts.label || 'Memory: the call stack on the left, the heap on the right',
      viewBox: '0 0 ' + scene.width + ' ' + scene.height, width: round(scene.width * zoom), height: round(scene.height * zoom),
      class: 'drawing-svg',
    };
    const cache = opts.cache && factory.place && factory.set ? opts.cache : null;
    // name -> { look, node }: each part kept under a name of its own, with
    // what its drawing depends on.
    const kept = new Map();
    let root;
    if (cache && cache.has('#root')) {
      root = cache.get('#root').node;
      factory.set(root, attributes);
    } else {
      root = svg('svg', attributes);
    }
    // Without a cache every part is made in its place; with one, each is
    // made apart and placed at the end. A part's drawing from the call
    // before is used again when its look is alike, and once only.
    const parent = cache ? null : root;
    const parts = [];
    const keep = (name, look, alike, draw) => {
      const was = cache && !kept.has(name) ? cache.get(name) : undefined;
      const node = was && alike(look, was.look) ? was.node : draw();
      if (cache && !kept.has(name)) kept.set(name, { look, node });
      return node;
    };
    // For the parts whose name says all they draw.
    const always = () => true;
    const blockAlike = (look, was) => look.open === was.open && sameBlock(look.box, was.box);
    parts.push(keep('#defs', null, always, () => defs(parent)));
    const opened = cache ? JSON.stringify([...expanded]) : '';
    for (const f of scene.frames) {
      if (!cache) {
        parts.push(drawFrame(parent, f));
        continue;
      }
      // A frame's group stays, and in it each piece of its box and each of
      // its rows is kept apart, under what it draws: a step that moves the
      // frame's line on, or changes one variable, draws only that text or
      // that row anew, and the browser lays out only those.
      const g = keep('f' + f.key, null, always, () => svg('g', {}, null));
      factory.set(g, frameAttributes(f));
      const pieces = frameBoxParts(f, (look, draw) => keep('f' + f.key + JSON.stringify(look), null, always, () => draw(null)));
      const rows = f.rows.map((row) => keep('r' + JSON.stringify([row, f.x, f.y, f.w, f.nameW, opened]), null, always,
        () => drawFrameRow(null, f, row)));
      factory.place(g, pieces.concat(rows));
      parts.push(g);
    }
    for (const h of scene.headings) parts.push(svgText(parent, h.x, h.y, h.text, 'row-heading ' + h.kind));
    for (const box of scene.blocks) {
      parts.push(keep('b' + box.key, cache ? { box, open: openBits(box) } : null, blockAlike, () => drawBlock(parent, box)));
    }
    const arrows = keep('#arrows', null, always, () => svg('g', { class: 'arrows' }, parent));
    parts.push(arrows);
    const paths = [];
    const arrowAlike = (a, was) => a.kind === was.kind && a.from === was.from && a.to === was.to && a.cell === was.cell &&
      (a.toCell || a.toRow) === (was.toCell || was.toRow) && samePoints(a.points, was.points);
    for (const a of scene.arrows) {
      const draw = () => {
        const attributes = { d: roundedPath(a.points), class: 'arrow ' + a.kind, 'marker-end': 'url(#arrow-' + a.kind + ')',
          'data-from': a.from, 'data-to': a.to };
        if (a.cell !== undefined) attributes['data-cell'] = a.cell;
        if (a.toCell || a.toRow) attributes['data-to-path'] = a.toCell || a.toRow;
        return svg('path', attributes, cache ? null : arrows);
      };
      paths.push(keep(cache ? 'a' + a.kind + ' ' + a.from + ' ' + a.cell + ' ' + a.to : '', a, arrowAlike, draw));
    }
    if (scene.frames.length === 0 && scene.blocks.length === 0) parts.push(svgText(parent, 12, 20, 'Nothing to draw yet.', 'empty'));
    if (cache) {
      factory.place(arrows, paths);
      factory.place(root, parts);
      kept.set('#root', { look: null, node: root });
      cache.clear();
      for (const [name, part] of kept) cache.set(name, part);
    }
    maker = null;
    return root;
  }

  // Elements as text, for a picture: make() and text() build a tree that
  // markup() writes out, every text and value escaped.
  function textFactory() {
    const escape = (text) => String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;');
    const markup = (node) => {
      const attributes = Object.keys(node.attributes).map((key) => ' ' + key + '="' + escape(node.attributes[key]) + '"').join('');
      const inner = node.textValue !== undefined ? escape(node.textValue) : node.children.map(markup).join('');
      return '<' + node.name + attributes + (inner === '' ? '/>' : '>' + inner + '</' + node.name + '>');
    };
    return {
      make(name, attributes, parent) {
        const node = { name, attributes: Object.assign({}, attributes), children: [] };
        if (parent) parent.children.push(node);
        return node;
      },
      text(node, text) {
        node.textValue = String(text);
      },
      markup,
    };
  }

  const api = { renderScene, textFactory, roundedPath };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else window.StepperScene = api;
})();
