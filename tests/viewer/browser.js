// The Chromium every browser test drives: Debian's, through playwright-core,
// without its own sandbox (CI runs the tests as root) and without the
// background work that would slow a run or reach the network.
'use strict';

const { chromium } = require('playwright-core');

function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
}

module.exports = { launchChromium };
