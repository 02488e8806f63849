#!/usr/bin/env node
// Draws the pictures of the docs with the page's own layout and drawing
// code (layout.js, scene.js), so that a picture and the page's step agree.
//
// Usage: node pictures.js PLAN.json TRACE_DIR OUT_DIR
//   PLAN.json, written by draw.py, lists the pictures:
//   [{"name": "nodechain-3", "program": "nodechain", "step": 87,
//     "previous": 60, "printed": ["..."], "numbered": false}, ...]
//   step and previous are indexes into the trace's steps; previous (or null)
//   is the step the yellow marks compare with; "notes", where there are any,
//   are [frame index, text] pairs written beside those frames. Writes
//   OUT_DIR/<name>.svg.
// The SVG bytes depend only on the plan, the traces and the viewer's files.
'use strict';

const fs = require('fs');
const path = require('path');
const Layout = require('./layout.js');
const Scene = require('./scene.js');
require('./trace-reader.js');

const Reader = globalThis.StepperTraceReader;

const HERE = __dirname;
const LINE = 18; // a line of the printed text
const PAD = 10;

// The page's look: its light colours and every rule of the drawing, taken
// from stepper.css so that the two cannot drift apart.
function pictureStyle() {
  const css = fs.readFileSync(path.join(HERE, 'stepper.css'), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
  const rules = [];
  const root = /:root\s*\{[^}]*\}/.exec(css);
  if (!root) throw new Error('stepper.css has no :root block');
  rules.push(root[0]);
  for (const match of css.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    const selectors = match[1].trim().split(',').map((s) => s.trim());
    if (selectors.every((s) => s.startsWith('.drawing '))) rules.push(selectors.join(', ') + ' {' + match[2] + '}');
  }
  const text = rules.join('\n').replace(/\n\s*\n/g, '\n');
  return text + '\n.printed { font: 13px var(--mono); fill: var(--ink); }\n.printed-box { fill: #f1f5f9; }\n' +
    '.note { font: bold 13px var(--mono); fill: var(--main); }\n';
}

function escapeText(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

// trace: a trace as the reader opens it, which rebuilds any step whole.
function picture(plan, trace, style) {
  const previous = plan.previous === null || plan.previous === undefined ? null : trace.step(plan.previous);
  const scene = Layout.layoutStep(trace.step(plan.step), previous, {});
  const factory = Scene.textFactory();
  const drawing = Scene.renderScene(scene, factory, { role: 'img', label: plan.alt || plan.name });
  // Notes beside frames, such as what each call returns.
  for (const [index, note] of plan.notes || []) {
    const frame = scene.frames.find((f) => f.key === 'frame:' + index);
    if (!frame) throw new Error(plan.name + ': no frame ' + index + ' for its note');
    const text = factory.make('text', { x: frame.x + frame.w + 12, y: frame.y + frame.h / 2 + 5, class: 'note' }, drawing);
    factory.text(text, note);
    scene.width = Math.max(scene.width, frame.x + frame.w + 24 + note.length * Layout.SIZE.char);
  }
  drawing.attributes.viewBox = '0 0 ' + scene.width + ' ' + scene.height;
  drawing.attributes.width = scene.width;
  const lines = plan.printed.map((line, i) => (plan.numbered ? (i + 1) + '  ' : '') + line);
  const printedH = lines.length > 0 ? lines.length * LINE + 2 * PAD : 0;
  const textW = Math.max(0, ...lines.map((line) => line.length * Layout.SIZE.char)) + 2 * PAD + 16;
  const width = Math.ceil(Math.max(scene.width, textW));
  const height = Math.ceil(printedH + scene.height);
  // The drawing sits under the printed lines.
  drawing.attributes.x = 0;
  drawing.attributes.y = printedH;
  delete drawing.attributes.xmlns;
  const out = [
    '<svg xmlns="http://www.w3.org/2000/svg" class="drawing" width="' + width + '" height="' + height +
      '" viewBox="0 0 ' + width + ' ' + height + '" role="img" aria-label="' + escapeText(plan.alt || plan.name) + '">',
    '<style>\n' + style + '</style>',
    '<rect width="' + width + '" height="' + height + '" fill="#ffffff"/>',
  ];
  if (lines.length > 0) {
    out.push('<rect class="printed-box" x="8" y="6" width="' + (textW - 8) + '" height="' + (printedH - 8) + '" rx="4"/>');
    lines.forEach((line, i) => {
      out.push('<text class="printed" x="' + (8 + PAD) + '" y="' + (6 + PAD + (i + 1) * LINE - 5) + '" xml:space="preserve">' +
        escapeText(line) + '</text>');
    });
  }
  out.push(factory.markup(drawing), '</svg>', '');
  return out.join('\n');
}

function main(argv) {
  if (argv.length !== 3) {
    process.stderr.write('usage: node pictures.js PLAN.json TRACE_DIR OUT_DIR\n');
    return 2;
  }
  const [planPath, traceDir, outDir] = argv;
  const plans = JSON.parse(fs.readFileSync(planPath, 'utf8'));
  const style = pictureStyle();
  const traces = new Map();
  fs.mkdirSync(outDir, { recursive: true });
  for (const plan of plans) {
    if (!traces.has(plan.program)) {
      const raw = JSON.parse(fs.readFileSync(path.join(traceDir, plan.program + '.json'), 'utf8'));
      traces.set(plan.program, Reader.open(raw));
    }
    const trace = traces.get(plan.program);
    if (!Number.isInteger(plan.step) || plan.step < 0 || plan.step >= trace.length) {
      throw new Error(plan.name + ': no step ' + plan.step);
    }
    fs.writeFileSync(path.join(outDir, plan.name + '.svg'), picture(plan, trace, style));
  }
  return 0;
}

if (require.main === module) {
  try {
    process.exitCode = main(process.argv.slice(2));
  } catch (error) {
    process.stderr.write('pictures.js: ' + error.message + '\n');
    process.exitCode = 1;
  }
}

module.exports = { picture, pictureStyle };
