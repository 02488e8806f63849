// Browser test of the editor page that tracer/serve.py serves: types a
// program, runs it, steps it, sees the last trace marked stale while the next
// run goes, a compile error at its line, the code kept over a reload, and
// the standalone page downloaded. Talks only to 127.0.0.1.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { launchChromium } = require('./browser.js');

const ROOT = path.resolve(__dirname, '..', '..');
const SERVE = path.join(ROOT, 'tracer', 'serve.py');

function installed(tool) {
  try {
    execFileSync('sh', ['-c', 'command -v ' + tool], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}
const missing = ['bwrap', 'gdb', 'g++'].filter((tool) => !installed(tool));
const skip = missing.length > 0 && !process.env.CI ? 'needs ' + missing.join(', ') : false;

let server;
let address;
let browser;

before(async () => {
  if (skip) return;
  server = spawn('python3', [SERVE, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  address = await new Promise((resolve, reject) => {
    readline.createInterface({ input: server.stdout }).once('line', resolve);
    server.once('exit', (code) => reject(new Error('serve.py ended with status ' + code)));
  });
  browser = await launchChromium();
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.kill();
});

const PROGRAM = [
  '#include <iostream>',
  'int square(int n) {',
  'return n * n;',
  '}',
  'int main() {',
  'int a = square(3);',
  'std::cout << a << "\\n";',
  'return 0;',
  '}',
];

// The editor's lines as CodeMirror holds them, without its indentation.
function editorLines(page) {
  return page.evaluate(() => window.editorPage.editor.getValue().split('\n').map((line) => line.trim()));
}

// Puts the cursor at the start of a line, counted from 1, with the keyboard.
async function cursorTo(page, line) {
  await page.locator('.CodeMirror textarea').focus();
  await page.keyboard.press('Control+Home');
  for (let i = 1; i < line; i++) await page.keyboard.press('ArrowDown');
}

// What the step-through frame shows: the position and the current line.
async function stepper(page) {
  const frame = page.frameLocator('#stepper');
  return {
    position: await frame.locator('#position').textContent(),
    line: Number(await frame.locator('#source .line.current .num').textContent()),
    output: await frame.locator('#output').textContent(),
  };
}

test('types, runs, steps, reruns and sees a compile error at its line', { skip, timeout: 240000 }, async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, acceptDownloads: true });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') problems.push('console: ' + message.text());
  });
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  const origin = new URL(address).origin;
  page.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith(origin + '/') && !url.startsWith('about:') && !url.startsWith('blob:')) {
      problems.push('request: ' + url);
    }
  });
  const response = await page.goto(address);
  // The page's own scripts, and the step-through page's by their hashes: no
  // other inline script, nothing from another origin.
  const policy = response.headers()['content-security-policy'];
  assert.match(policy, /(^|; )default-src 'none'(;|$)/);
  assert.match(policy, /(^|; )script-src 'self'( 'sha256-[A-Za-z0-9+/=]+')+(;|$)/);

  // The menu offers the three programs and the starters.
  await page.waitForFunction(() => document.querySelectorAll('#menu option').length > 3);
  const menu = await page.locator('#menu option').allTextContents();
  assert.deepEqual(menu.slice(0, 4), ['your own code', 'nodechain', 'lifodemo', 'factorials']);

  // Typed in, with the cursor on the output line, and run with Ctrl+Enter.
  await page.locator('.CodeMirror').click();
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await page.keyboard.type(PROGRAM.join('\n'));
  assert.deepEqual(await editorLines(page), PROGRAM);
  // Coloured as C++: CodeMirror's C/C++ mode, a script of its own, is loaded.
  assert.deepEqual(await page.locator('.CodeMirror .cm-keyword').allTextContents(), ['return', 'return']);
  assert.equal(await page.locator('.CodeMirror .cm-meta').first().textContent(), '#include <iostream>');
  await cursorTo(page, 7);
  await page.keyboard.press('Control+Enter');
  await page.frameLocator('#stepper').locator('#source .line.current').waitFor({ timeout: 120000 });
  let shown = await stepper(page);
  assert.equal(shown.line, 7, 'the step at the cursor line is selected');
  assert.match(shown.position, /^Step \d+ of \d+$/);
  assert.equal(await page.locator('#notes li').first().textContent(), 'The program ended with exit status 0.');

  // No WCAG 2 A or AA finding in the editor's own page; the frame is the step-through page.
  // Evaluated, not added as a script element, which the page's policy refuses.
  await page.evaluate(fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8'));
  const findings = await page.evaluate(async () => {
    const result = await window.axe.run(document, { runOnly: ['wcag2a', 'wcag2aa'], iframes: false });
    return result.violations.map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
  });
  assert.deepEqual(findings, []);

  // The frame is an origin of its own: the step-through page reaches nothing of this one.
  assert.equal(await page.locator('#stepper').getAttribute('sandbox'), 'allow-scripts');
  const inFrame = page.frames().find((frame) => frame !== page.mainFrame());
  assert.equal(await inFrame.evaluate(() => {
    try {
      return window.parent.document.querySelector('meta[name="token"]').content;
    } catch {
      return 'out of reach';
    }
  }), 'out of reach');

  // Stepping on in the frame.
  const before = Number(/Step (\d+)/.exec(shown.position)[1]);
  await page.frameLocator('#stepper').locator('#forward').click();
  shown = await stepper(page);
  assert.equal(shown.line, 8);
  assert.equal(shown.output, '9\n');
  assert.match(shown.position, new RegExp('^Step ' + (before + 1) + ' of '));

  // A new run: the last trace stays, marked stale, until the new one is in.
  await cursorTo(page, 6);
  await page.keyboard.press('End');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('Backspace');
  await page.keyboard.type('4');
  await page.locator('#run').click();
  assert.equal(await page.locator('#stale').isVisible(), true);
  assert.match(await page.locator('#result').getAttribute('class'), /\bstale\b/);
  await page.locator('#stale').waitFor({ state: 'hidden', timeout: 120000 });
  await page.frameLocator('#stepper').locator('#last').click();
  assert.equal((await stepper(page)).output, '16\n');

  // The page as trace.py writes it, downloaded.
  const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#download').click()]);
  const saved = fs.readFileSync(await download.path(), 'utf8');
  assert.equal(download.suggestedFilename(), 'program.html');
  assert.match(saved, /^<!DOCTYPE html>/);
  assert.match(saved, /<title>Step through program\.cpp<\/title>/);

  // It works opened from a file, and runs its own scripts only.
  const file = await context.newPage();
  file.on('console', (message) => problems.push('file console: ' + message.text()));
  file.on('pageerror', (error) => problems.push('file page error: ' + error.message));
  const savedPath = path.join(fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'editor-test-')), 'program.html');
  fs.writeFileSync(savedPath, saved);
  await file.goto('file://' + savedPath);
  await file.locator('#source .line.current').waitFor({ timeout: 30000 });
  assert.equal(await file.evaluate(() => {
    const script = document.createElement('script');
    script.textContent = 'window.injected = true;';
    document.body.append(script);
    return window.injected === true;
  }), false);
  const refused = problems.filter((problem) => problem.startsWith('file console: ') && /Content Security Policy/.test(problem));
  assert.equal(refused.length, 1, problems.join('\n'));
  problems.splice(problems.indexOf(refused[0]), 1);
  await file.close();

  // A compile error, shown at its line.
  await cursorTo(page, 6);
  await page.keyboard.press('End');
  await page.keyboard.press('Shift+Home');
  await page.keyboard.type('int a = squar(4);');
  await page.keyboard.press('Control+Enter');
  await page.locator('.error-message').first().waitFor({ timeout: 120000 });
  const marked = await page.evaluate(() => [...document.querySelectorAll('.error-line')].map(
    (line) => line.closest('.CodeMirror-code > div').querySelector('.CodeMirror-linenumber').textContent));
  assert.deepEqual(marked, ['6']);
  assert.match(await page.locator('.error-message').first().textContent(), /squar/);
  assert.equal(await page.locator('#status').textContent(),
    'The program did not compile; the messages are at their lines.');
  assert.equal(await page.locator('#stale').textContent(),
    'What you see below is the last run that worked, not your current code.');
  assert.equal(await page.locator('#stale').isVisible(), true);

  // The code is kept over a reload.
  const typed = await editorLines(page);
  await page.reload();
  assert.deepEqual(await editorLines(page), typed);

  await context.close();
  assert.deepEqual(problems, []);
});
