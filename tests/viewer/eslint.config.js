// ESLint's settings for every JavaScript file of the project; run from the
// top folder with `tests/viewer/node_modules/.bin/eslint -c tests/viewer/eslint.config.js`.
'use strict';

const js = require('@eslint/js');
const globals = require('globals');

module.exports = [
  { basePath: '../..' },
  { ignores: ['**/node_modules/**', 'build/**', 'docs/trace/**', 'viewer/vendor/**'] },
  js.configs.recommended,
  {
    // The page's own code: classic scripts loaded by a page from file://.
    files: ['viewer/**/*.js'],
    languageOptions: {
      sourceType: 'script',
      globals: { ...globals.browser, stepperTraces: 'readonly', CodeMirror: 'readonly', StepperTraceReader: 'readonly' },
    },
  },
  {
    // The layout and what it uses also run under node, for the pictures.
    files: ['viewer/values.js', 'viewer/layout.js', 'viewer/layout/*.js', 'viewer/scene.js', 'viewer/pictures.js',
      'viewer/architecture.js'],
    languageOptions: { globals: { ...globals.node } },
  },
  {
    // Node's tests and benchmarks; the functions they hand to page.evaluate run in the page.
    files: ['tests/**/*.js', 'bench/**/*.js'],
    languageOptions: {
      sourceType: 'commonjs',
      globals: { ...globals.node, ...globals.browser, stepperTraces: 'readonly' },
    },
  },
];
