// Browser test of the editor page served to a class (tracer/class_server.py):
// a student signs in with a code, runs a program through the queue, sees it
// done, steps it, and opens the run's link; the teacher's list opens the
// same run at its last step. Nothing on the pages breaks their content
// security policy. tests/tracer/classhost.py starts Redis, the front and two
// workers on 127.0.0.1.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');
const { launchChromium } = require('./browser.js');

const ROOT = path.resolve(__dirname, '..', '..');
const HOST = path.join(ROOT, 'tests', 'tracer', 'classhost.py');

function works(command) {
  try {
    execFileSync('sh', ['-c', command], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}
const missing = ['redis-server', 'bwrap', 'gdb', 'g++'].filter((tool) => !works('command -v ' + tool));
if (!works('/usr/bin/python3 -c "import redis, rq, starlette, uvicorn"')) missing.push('python3-rq and friends');
const skip = missing.length > 0 && !process.env.CI ? 'needs ' + missing.join(', ') : false;

let host;
let hostLines;
let site;
let browser;

// Tells classhost.py to stop or start its workers, and waits until it has.
function workers(what) {
  return new Promise((resolve) => {
    hostLines.once('line', resolve);
    host.stdin.write(what + ' workers\n');
  });
}

before(async () => {
  if (skip) return;
  host = spawn('/usr/bin/python3', [HOST], { stdio: ['pipe', 'pipe', 'inherit'] });
  hostLines = readline.createInterface({ input: host.stdout });
  site = JSON.parse(await new Promise((resolve, reject) => {
    hostLines.once('line', resolve);
    host.once('exit', (code) => reject(new Error('classhost.py ended with status ' + code)));
  }));
  browser = await launchChromium();
});

after(async () => {
  if (browser) await browser.close();
  if (host) host.stdin.end();
});

// A page that fails the test on any error or refused policy it reports.
async function newPage(context, problems) {
  const page = await context.newPage();
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(message.text());
  });
  page.on('pageerror', (error) => problems.push(String(error)));
  return page;
}

async function signIn(page, code) {
  await page.goto(site.address + '/');
  assert.match(page.url(), /\/signin\?next=\/$/);
  await page.fill('#code', code);
  await page.click('button[type="submit"]');
  await page.waitForURL(site.address + '/');
}

test('a student signs in, runs a program, and the teacher opens its link', { skip, timeout: 300000 }, async () => {
  const problems = [];
  const student = await browser.newContext();
  const page = await newPage(student, problems);
  await signIn(page, site.codes.Ada);
  await page.waitForSelector('.account');
  assert.match(await page.textContent('.account'), /Signed in as Ada/);

  await page.evaluate(() => window.editorPage.editor.setValue(
    '#include <iostream>\nint main() {\n    int* p = new int(7);\n    std::cout << *p << "\\n";\n    delete p;\n}\n'));
  await page.click('#run');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Done.', null,
    { timeout: 240000 });
  const frame = page.frameLocator('#stepper');
  await frame.locator('#position').waitFor();
  assert.match(await frame.locator('#position').textContent(), /^Step [0-9]+ of [0-9]+$/);
  const link = await page.getAttribute('#run-link a', 'href');
  assert.match(link, /^\/runs\/[A-Za-z0-9_-]+$/);

  // The link opens the run for its student, at its last step.
  await page.goto(site.address + link);
  const run = page.frameLocator('#stepper');
  await run.locator('#position').waitFor();
  await page.waitForFunction(() => /^How it ended: exit\.$/.test(document.getElementById('said').textContent));
  const position = await run.locator('#position').textContent();
  const [, at, of] = /^Step ([0-9]+) of ([0-9]+)$/.exec(position);
  assert.equal(at, of);

  // Another student is refused; the teacher finds it in the list and opens it.
  const other = await (await browser.newContext()).newPage();
  await signIn(other, site.codes.Bob);
  const refused = await other.goto(site.address + link);
  assert.equal(refused.status(), 403);

  const teacher = await newPage(await browser.newContext(), problems);
  await signIn(teacher, site.codes.Teacher);
  await teacher.goto(site.address + '/teacher');
  await teacher.waitForSelector('#runs tbody tr');
  const row = await teacher.locator('#runs tbody tr').first().locator('td').allTextContents();
  assert.deepEqual([row[0], row[2], row[3]], ['Ada', 'exit', 'Open']);
  await teacher.locator('#runs tbody tr').first().locator('a').click();
  await teacher.waitForURL(site.address + link);
  await teacher.frameLocator('#stepper').locator('#position').waitFor();
  assert.deepEqual(problems, []);
});

async function statusIs(page, pattern, timeout = 30000) {
  await page.waitForFunction((source) => new RegExp(source).test(document.getElementById('status').textContent),
    pattern.source, { timeout });
}

test('a run is kept across a reload, opened if answered while the page was away; no worker is said',
  { skip, timeout: 300000 },
  async () => {
    const problems = [];
    const context = await browser.newContext();
    const page = await newPage(context, problems);
    await signIn(page, site.codes.Cy);
    await page.waitForSelector('.account');
    await workers('stop');
    let waiting;
    try {
      await page.evaluate(() => window.editorPage.editor.setValue(
        '#include <iostream>\nint main() {\n    std::cout << "waited\\n";\n}\n'));
      await page.click('#run');
      await statusIs(page, /^Queued: yours is next\.$/);
      await statusIs(page, /^Queued, but no worker is taking runs; tell your teacher\.$/);
      // A reload finds the run again, and Run stays off while it waits.
      await page.reload();
      await statusIs(page, /^Queued/);
      assert.equal(await page.isDisabled('#run'), true);
      await statusIs(page, /^Queued, but no worker is taking runs; tell your teacher\.$/);
      waiting = (await (await context.request.get(site.address + '/me')).json()).active;
      assert.match(waiting, /^\/runs\/[A-Za-z0-9_-]+$/);
      // The page goes away, and the run is answered before it is back.
      await page.goto('about:blank');
    } finally {
      await workers('start');
    }
    for (let polls = 0; ; polls++) {
      const state = await (await context.request.get(site.address + waiting + '/state')).json();
      if (state.status === 'done') break;
      assert.ok(polls < 240, JSON.stringify(state));
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
    // Back on the page, the tab's run is opened all the same.
    await page.goto(site.address + '/');
    await statusIs(page, /^Done\.$/);
    await page.frameLocator('#stepper').locator('#position').waitFor();
    assert.equal(await page.getAttribute('#run-link a', 'href'), waiting);
    assert.equal(await page.isDisabled('#run'), false);
    // Once opened, it is not opened again.
    await page.reload();
    await page.waitForSelector('.account');
    assert.equal(await page.locator('#run-link').count(), 0);
    assert.deepEqual(problems, []);
  });

test('a run that did not compile shows its code with the messages at their lines', { skip, timeout: 300000 },
  async () => {
    const problems = [];
    const page = await newPage(await browser.newContext(), problems);
    await signIn(page, site.codes.Bob);
    await page.evaluate(() => window.editorPage.editor.setValue('int main() {\n    int x = 1;\n    return y;\n}\n'));
    await page.click('#run');
    await statusIs(page, /did not compile/, 240000);
    const link = await page.getAttribute('#run-link a', 'href');
    const teacher = await newPage(await browser.newContext(), problems);
    await signIn(teacher, site.codes.Teacher);
    await teacher.goto(site.address + link);
    await teacher.waitForSelector('#code-box:not([hidden])');
    const lines = await teacher.locator('#listing > span').allTextContents();
    assert.deepEqual(lines.slice(0, 3), ['1  int main() {\n', '2      int x = 1;\n', '3      return y;\n']);
    assert.match(lines[3], /^ {3}error: .*\by\b.*was not declared/);
    assert.equal(await teacher.locator('#listing .error-line').count(), 1);
    assert.deepEqual(problems, []);
  });

test('at phone width the run page fits the window and only its frame scrolls', { skip, timeout: 300000 }, async () => {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
  const page = await context.newPage();
  await signIn(page, site.codes.Ada);
  await page.evaluate(() => window.editorPage.editor.setValue('int main() {\n    int n = 3;\n    return n - 3;\n}\n'));
  await page.click('#run');
  await statusIs(page, /^Done/, 240000);
  const link = await page.getAttribute('#run-link a', 'href');
  await page.goto(site.address + link);
  await page.frameLocator('#stepper').locator('#position').waitFor();
  const fit = await page.evaluate(() => {
    const frame = document.getElementById('stepper').getBoundingClientRect();
    return {
      page: document.scrollingElement.scrollHeight, window: innerHeight, wide: document.scrollingElement.scrollWidth,
      frameTop: frame.top, frameBottom: frame.bottom, frameWidth: frame.width,
    };
  });
  assert.ok(fit.page <= fit.window, JSON.stringify(fit));
  assert.ok(fit.wide <= 390, JSON.stringify(fit));
  assert.ok(fit.frameBottom <= fit.window && fit.frameBottom - fit.frameTop >= fit.window / 2, JSON.stringify(fit));
  if (process.env.CLASS_SCREENSHOTS) await page.screenshot({ path: process.env.CLASS_SCREENSHOTS + '/run-390.png' });
});
