// Draws docs/pictures/architecture.svg, the picture of docs/architecture.md:
// the way from a learner's source to the page and the pictures, each stage a
// box that names the files doing it, laid out top to bottom by dagre. The
// stages and their arrows are written here, as the page describes them;
// where they sit is dagre's. The docs workflow runs it (generate.sh), and
// docs.current fails when the committed picture is not what it draws.
//
//   node viewer/architecture.js OUT.svg
'use strict';

const fs = require('fs');
const Dagre = require('./layout/load-dagre.js');

// Monospace text, so a width follows from a length.
const CHAR = { title: 8.5, files: 7.3 }; // 14px bold and 12px DejaVu Sans Mono
const LINE = { title: 19, files: 16 };
const PAD = 10;

// [id, what it does, the files that do it, its kind].
const STAGES = [
  ['source', 'a learner\'s program', ['main.cpp, *.c, headers'], 'input'],
  ['editor', 'the editor page', ['viewer/editor.html, editor.js'], 'page'],
  ['serve', 'the local server', ['tracer/serve.py'], 'tool'],
  ['trace', 'the command', ['tracer/trace.py, tracing.py', 'cache.py, sandbox.py'], 'tool'],
  ['compile', 'compile with the allocation log', ['g++ / gcc -O0 -g', 'tracer/heap.cpp'], 'tool'],
  ['gdb', 'run under gdb, read each step', ['gdb + the gdb side, tracer/gdb_side/'], 'tool'],
  ['steps', 'keyframes and changes', ['tracer/steps.py'], 'tool'],
  ['json', 'the trace', ['NAME.json, docs/trace/FORMAT.md'], 'data'],
  ['pyreader', 'the reader, in Python', ['tracer/reader.py'], 'tool'],
  ['draw', 'the pictures\' plan and pages', ['viewer/draw.py'], 'tool'],
  ['pack', 'the page, packed', ['tracer/page.py'], 'tool'],
  ['jsreader', 'the reader, in the page', ['viewer/trace-reader.js'], 'tool'],
  ['layout', 'the layout, in phases', ['viewer/layout.js, layout/'], 'tool'],
  ['scene', 'the drawing', ['viewer/scene.js'], 'tool'],
  ['page', 'the step-through page', ['viewer/stepper.html, stepper.js'], 'page'],
  ['pictures', 'the pictures', ['viewer/pictures.js', 'docs/pictures/*.svg'], 'page'],
];

// [from, to]: what each stage hands to the next.
const FLOWS = [
  ['source', 'trace'],
  ['editor', 'serve'],
  ['serve', 'trace'],
  ['trace', 'compile'],
  ['compile', 'gdb'],
  ['gdb', 'steps'],
  ['steps', 'json'],
  ['json', 'pyreader'],
  ['json', 'pack'],
  ['pyreader', 'draw'],
  ['draw', 'pictures'],
  ['pack', 'page'],
  ['pack', 'jsreader'],
  ['jsreader', 'layout'],
  ['layout', 'scene'],
  ['scene', 'page'],
  ['scene', 'pictures'],
];

const FILL = { input: '#fef3c7', page: '#dbeafe', tool: '#f1f5f9', data: '#dcfce7' };

function escapeText(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function round(n) {
  return Math.round(n * 10) / 10;
}

function boxSize(title, files) {
  const width = Math.max(title.length * CHAR.title, ...files.map((f) => f.length * CHAR.files)) + 2 * PAD;
  return { width: Math.ceil(width), height: LINE.title + files.length * LINE.files + PAD };
}

function architecture() {
  const graph = new Dagre.graphlib.Graph();
  graph.setGraph({ rankdir: 'TB', nodesep: 24, ranksep: 34, marginx: 12, marginy: 12 });
  graph.setDefaultEdgeLabel(() => ({}));
  for (const [id, title, files] of STAGES) graph.setNode(id, boxSize(title, files));
  for (const [from, to] of FLOWS) graph.setEdge(from, to);
  Dagre.layout(graph);
  const { width, height } = graph.graph();
  const out = [
    '<svg xmlns="http://www.w3.org/2000/svg" width="' + Math.ceil(width) + '" height="' + Math.ceil(height) +
      '" viewBox="0 0 ' + Math.ceil(width) + ' ' + Math.ceil(height) + '" role="img" aria-label="' +
      'The way from a learner\'s program to the step-through page and the pictures">',
    '<style>\n' +
      'text { font-family: "DejaVu Sans Mono", Menlo, Consolas, monospace; fill: #1e293b; }\n' +
      '.title { font-size: 14px; font-weight: bold; }\n' +
      '.files { font-size: 12px; fill: #475569; }\n' +
      '.box { stroke: #64748b; stroke-width: 1; }\n' +
      '.flow { fill: none; stroke: #334155; stroke-width: 1.5; marker-end: url(#head); }\n' +
      '</style>',
    '<defs><marker id="head" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="7" markerHeight="7" orient="auto">' +
      '<path d="M0,0 L10,5 L0,10 z" fill="#334155"/></marker></defs>',
    '<rect width="' + Math.ceil(width) + '" height="' + Math.ceil(height) + '" fill="#ffffff"/>',
  ];
  for (const [from, to] of FLOWS) {
    const points = graph.edge(from, to).points.map((p) => round(p.x) + ',' + round(p.y));
    out.push('<polyline class="flow" points="' + points.join(' ') + '"/>');
  }
  for (const [id, title, files, kind] of STAGES) {
    const node = graph.node(id);
    const x = node.x - node.width / 2;
    const y = node.y - node.height / 2;
    out.push('<g>', '<rect class="box" x="' + round(x) + '" y="' + round(y) + '" width="' + node.width + '" height="' +
      node.height + '" rx="6" fill="' + FILL[kind] + '"/>');
    out.push('<text class="title" x="' + round(x + PAD) + '" y="' + round(y + LINE.title) + '">' + escapeText(title) + '</text>');
    files.forEach((file, i) => {
      out.push('<text class="files" x="' + round(x + PAD) + '" y="' + round(y + LINE.title + (i + 1) * LINE.files) + '">' +
        escapeText(file) + '</text>');
    });
    out.push('</g>');
  }
  out.push('</svg>', '');
  return out.join('\n');
}

function main(argv) {
  if (argv.length !== 1) {
    process.stderr.write('usage: node architecture.js OUT.svg\n');
    return 2;
  }
  fs.writeFileSync(argv[0], architecture());
  return 0;
}

if (require.main === module) {
  try {
    process.exitCode = main(process.argv.slice(2));
  } catch (error) {
    process.stderr.write('architecture.js: ' + error.message + '\n');
    process.exitCode = 1;
  }
}

module.exports = { architecture };
