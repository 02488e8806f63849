// Reads the traces that a page served by the class server holds as data
// (script elements of type application/json) into stepperTraces, for the
// step-through page's scripts that load after it.
'use strict';

// The one place that declares it (the linter knows it as a global of the page).
// eslint-disable-next-line no-redeclare, no-unused-vars
const stepperTraces = Array.from(document.querySelectorAll('script.stepper-trace'),
  (element) => JSON.parse(element.textContent));
