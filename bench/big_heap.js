// The trace of a big heap for timing the step-through page: 60 steps over
// 200 blocks, a search tree of 100 nodes and a table of 31 buckets holding
// 99 nodes, each step changing one value. The browser test (a whole step's
// and its layout's time) and bench/trace_bench.py (through page_bench.js)
// both step through it.
//
//   node bench/big_heap.js OUT.json
'use strict';

function bigHeapTrace() {
  // A fixed sequence, so that every run draws the same tree.
  let seed = 7;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const heap = {};
  let root = null;
  for (let i = 1; i <= 100; i++) {
    const id = 'b' + i;
    const key = Math.floor(random() * 100000);
    heap[id] = { type: 'Tree', fields: { key, left: null, right: null } };
    if (!root) {
      root = id;
      continue;
    }
    let at = root;
    for (;;) {
      const side = key < heap[at].fields.key ? 'left' : 'right';
      if (!heap[at].fields[side]) {
        heap[at].fields[side] = { ref: id };
        break;
      }
      at = heap[at].fields[side].ref;
    }
  }
  const buckets = new Array(31).fill(null);
  for (let i = 102; i <= 200; i++) {
    const slot = i % 31;
    heap['b' + i] = { type: 'Node', fields: { data: i, next: buckets[slot] } };
    buckets[slot] = { ref: 'b' + i };
  }
  heap.b101 = { type: 'Node*[]', items: buckets };
  const steps = [];
  for (let s = 0; s < 60; s++) {
    const step = JSON.parse(JSON.stringify({ line: 2, stdout: '', frames: [{ function: 'main', line: 2,
      locals: { tree: { root: { ref: root } }, table: { ref: 'b101' }, i: s } }], heap }));
    step.heap['b' + (102 + s)].fields.data = -s;
    steps.push(step);
  }
  return { format: 1, program: 'big', source: 'big.cpp', code: 'int main() {\n    return 0;\n}\n',
    end: { kind: 'exit', status: 0 }, steps };
}

if (require.main === module) {
  if (process.argv.length !== 3) {
    process.stderr.write('usage: node bench/big_heap.js OUT.json\n');
    process.exitCode = 2;
  } else {
    require('node:fs').writeFileSync(process.argv[2], JSON.stringify(bigHeapTrace()));
  }
}

module.exports = { bigHeapTrace };
