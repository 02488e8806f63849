// Gives node (the pictures, the tests) the dagre the page loads. The page
// loads viewer/vendor/dagre.js, dagre's browser build as its package ships
// it, as a classic script that defines one global, dagre; under node this
// module runs that same file as the body of a function that returns that
// global, so that no global is made and the vendored file stays unchanged.
//
// Loads and nothing more: the layout's use of dagre is graph.js's.
'use strict';

const fs = require('fs');
const path = require('path');
const vm = require('vm');

const file = path.join(__dirname, '..', 'vendor', 'dagre.js');
module.exports = vm.compileFunction(fs.readFileSync(file, 'utf8') + '\nreturn dagre;\n', [], { filename: file })();
