// The editor page that tracer/serve.py serves: edit a program, run it in the
// server's sandbox, and step through its trace in the step-through page,
// shown in a frame. The code, the input and the step limit are kept in the
// browser's storage, so a reload loses nothing. Served to a class (meta
// "mode" is "class"), a run is sent to the class's queue and the page asks
// where it stands until it is done; the trace's page then comes from the
// run's own address, which the page shows as a link to share.
'use strict';

(function () {
  const STORAGE_KEY = 'linkdemos-editor';
  const FIRST_CODE = '#include <iostream>\n\nint main() {\n    std::cout << "Hello\\n";\n    return 0;\n}\n';
  const token = document.querySelector('meta[name="token"]').content;
  const modeMeta = document.querySelector('meta[name="mode"]');
  const classMode = modeMeta !== null && modeMeta.content === 'class';
  const POLL_MS = 1000;
  // Polls in a row that found no worker before the page says so: a worker
  // started again is missing for a moment.
  const NO_WORKER_POLLS = 5;
  // The run this tab waits for, kept across a reload, so that a run answered
  // while the page was away is still opened when it is back.
  const AWAITED_KEY = 'linkdemos-awaited-run';

  const el = {
    menu: document.getElementById('menu'),
    code: document.getElementById('code'),
    run: document.getElementById('run'),
    maxSteps: document.getElementById('max-steps'),
    download: document.getElementById('download'),
    status: document.getElementById('status'),
    stdin: document.getElementById('stdin'),
    inputBox: document.getElementById('input-box'),
    errors: document.getElementById('errors'),
    result: document.getElementById('result'),
    stale: document.getElementById('stale'),
    notes: document.getElementById('notes'),
    frame: document.getElementById('stepper'),
  };

  // What the last run gave: the page to download and the line of each step.
  const last = { page: null, lines: [], program: '', link: '' };
  let running = false;
  let errorMarks = [];

  function load() {
    try {
      return JSON.parse(localStorage.getItem(STORAGE_KEY)) || {};
    } catch {
      return {};
    }
  }

  const saved = load();
  el.code.value = typeof saved.code === 'string' ? saved.code : FIRST_CODE;
  el.stdin.value = typeof saved.stdin === 'string' ? saved.stdin : '';
  if (Number.isInteger(saved.maxSteps)) el.maxSteps.value = String(saved.maxSteps);
  if (el.stdin.value) el.inputBox.open = true;

  const editor = CodeMirror.fromTextArea(el.code, {
    mode: 'text/x-c++src',
    lineNumbers: true,
    indentUnit: 4,
  });
  editor.getInputField().setAttribute('aria-label', "The program's code");

  function save() {
    try {
      localStorage.setItem(STORAGE_KEY, JSON.stringify({
        code: editor.getValue(),
        stdin: el.stdin.value,
        maxSteps: Number(el.maxSteps.value),
      }));
    } catch {
      // Storage full or refused: the page still works, it only forgets on reload.
    }
  }
  editor.on('change', save);
  el.stdin.addEventListener('input', save);
  el.maxSteps.addEventListener('input', save);

  function api(path) {
    return classMode ? path : path + '?token=' + encodeURIComponent(token);
  }

  fetch(api('programs')).then((response) => response.json()).then((programs) => {
    for (const program of programs) {
      const option = document.createElement('option');
      option.textContent = program.name;
      option.value = program.code;
      el.menu.append(option);
    }
  }).catch(() => {
    el.status.textContent = 'The list of programs did not load; is serve.py still running?';
  });
  el.menu.addEventListener('change', () => {
    if (!el.menu.value) return;
    // One change in the editor's history: Ctrl+Z brings the previous code back.
    editor.setValue(el.menu.value);
    editor.focus();
    el.menu.value = '';
    el.status.textContent = 'Loaded. Ctrl+Z brings your previous code back.';
  });

  function clearErrors() {
    for (const mark of errorMarks) mark.clear();
    errorMarks = [];
    editor.eachLine((line) => editor.removeLineClass(line, 'background', 'error-line'));
    el.errors.hidden = true;
    el.errors.replaceChildren();
  }

  // Each compiler message below its line in the editor, and all of them in a list.
  function showErrors(result) {
    const list = document.createElement('ul');
    for (const error of result.errors) {
      if (error.kind === 'note') continue;
      const line = Math.min(Math.max(error.line - 1, 0), editor.lineCount() - 1);
      const widget = document.createElement('div');
      widget.className = 'error-message ' + error.kind;
      widget.textContent = error.message;
      errorMarks.push(editor.addLineWidget(line, widget));
      editor.addLineClass(line, 'background', 'error-line');
      const item = document.createElement('li');
      item.textContent = 'Line ' + error.line + ': ' + error.message;
      list.append(item);
    }
    const heading = document.createElement('p');
    heading.textContent = 'The program did not compile. The compiler says:';
    const full = document.createElement('pre');
    full.textContent = result.text;
    el.errors.replaceChildren(heading, list, full);
    el.errors.hidden = false;
    const first = result.errors.find((e) => e.kind === 'error');
    if (first) editor.scrollIntoView({ line: first.line - 1, ch: 0 }, 80);
  }

  // The step whose line is nearest the cursor's, the first such step on a tie.
  function stepNearCursor() {
    const cursorLine = editor.getCursor().line + 1;
    let best = 0;
    let bestDistance = Infinity;
    last.lines.forEach((line, index) => {
      if (typeof line !== 'number') return;
      const distance = Math.abs(line - cursorLine);
      if (distance < bestDistance) {
        best = index;
        bestDistance = distance;
      }
    });
    return best + 1;
  }

  function showTrace(result) {
    last.page = result.page;
    last.lines = result.lines;
    last.program = result.program;
    el.notes.replaceChildren(...result.notes.map((note) => {
      const item = document.createElement('li');
      item.textContent = note;
      return item;
    }));
    // The frame is sandboxed, an origin of its own: it is told which step
    // to open, and reaches nothing of this page.
    el.frame.addEventListener('load', () => {
      el.frame.contentWindow.postMessage({ show: { program: last.program, step: stepNearCursor() } }, '*');
    }, { once: true });
    if (classMode) {
      last.page = result.link;
      el.frame.src = result.link + '/steps#' + encodeURIComponent(last.program) + '/' + stepNearCursor();
      showLink(result.link);
    } else {
      el.frame.srcdoc = result.page;
    }
    el.download.disabled = false;
  }

  // The run is over; the trace below is current only when it came from this run.
  function settle(text, current) {
    running = false;
    el.run.disabled = false;
    el.status.textContent = text;
    if (current || !last.page) {
      el.stale.hidden = true;
      el.result.classList.remove('stale');
    } else {
      el.stale.textContent = 'What you see below is the last run that worked, not your current code.';
    }
  }

  // The run's own address, for the student to give the teacher.
  function showLink(link) {
    let box = document.getElementById('run-link');
    if (!box) {
      box = document.createElement('p');
      box.id = 'run-link';
      box.className = 'run-link';
      el.notes.before(box);
    }
    const anchor = document.createElement('a');
    anchor.href = link;
    anchor.textContent = new URL(link, location.href).href;
    box.replaceChildren('This run\u2019s link, which you and your teacher can open: ', anchor);
  }

  function answered(result, link) {
    if (result.status === 'ok') {
      el.result.hidden = false;
      showTrace(Object.assign({ link }, result));
      settle(result.cached ? 'Done (the same program as before: answered at once).' : 'Done.', true);
    } else {
      // A run that gave no trace has a link of its own all the same, which
      // the teacher opens to help: never the last good run's.
      showLink(link);
      if (result.status === 'compile-error') {
        showErrors(result);
        settle('The program did not compile; the messages are at their lines.', false);
      } else {
        settle(result.message, false);
      }
    }
  }

  // Where a queued run stands, in a sentence.
  function queuedSentence(state, noWorker) {
    if (noWorker) return 'Queued, but no worker is taking runs; tell your teacher.';
    return state.ahead > 0
      ? 'Queued: ' + state.ahead + (state.ahead === 1 ? ' run is' : ' runs are') + ' ahead of yours.'
      : 'Queued: yours is next.';
  }

  // Who is signed in (class mode), once the page has asked.
  let userName = null;

  function remember(link) {
    try {
      sessionStorage.setItem(AWAITED_KEY, JSON.stringify({ user: userName, link }));
    } catch {
      // Without storage a reload finds only a run still queued or running.
    }
  }

  // The run this tab waited for, if it was the same student's.
  function awaited() {
    try {
      const kept = JSON.parse(sessionStorage.getItem(AWAITED_KEY));
      return kept && (kept.user === null || kept.user === userName) ? kept.link : null;
    } catch {
      return null;
    }
  }

  function forget() {
    try {
      sessionStorage.removeItem(AWAITED_KEY);
    } catch {
      // nothing kept
    }
  }

  // Asks where a queued run stands until it is done or failed.
  function follow(link, polls = 0) {
    fetch(link + '/state').then((response) => response.json().then((state) => ({ response, state })))
      .then(({ response, state }) => {
        if (response.status === 401) {
          settle('Your session ended: sign in again (reload the page); your code is kept.', false);
        } else if (!response.ok && response.status !== 503) {
          forget();
          settle(state.message, false);
        } else if (state.status === 'done') {
          forget();
          answered(state.result, link);
        } else if (state.status === 'failed') {
          forget();
          settle(state.message, false);
        } else {
          const workerless = state.status === 'queued' && state.workers === 0 ? polls + 1 : 0;
          if (response.status === 503) {
            el.status.textContent = state.message;
          } else if (state.status === 'queued') {
            el.status.textContent = queuedSentence(state, workerless >= NO_WORKER_POLLS);
          } else {
            el.status.textContent = 'Running\u2026';
          }
          setTimeout(() => follow(link, workerless), POLL_MS);
        }
      }).catch(() => {
        el.status.textContent = 'No answer from the class server; asking again\u2026';
        setTimeout(() => follow(link, polls), POLL_MS * 3);
      });
  }

  // A run sent before this page was opened (a reload, another tab) and not
  // yet answered: the page waits for it as if Run had just been pressed.
  function resume(link) {
    if (running) return;
    running = true;
    el.run.disabled = true;
    el.status.textContent = 'Your last run is not answered yet; waiting for it\u2026';
    follow(link);
  }

  function send(request) {
    fetch('runs', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(request),
    }).then((response) => response.json().then((result) => ({ response, result })))
      .then(({ response, result }) => {
        if (response.status === 202) {
          el.status.textContent = 'Queued.';
          remember(result.link);
          follow(result.link);
        } else if (response.status === 409 && result.link) {
          el.status.textContent = result.message;
          remember(result.link);
          follow(result.link);
        } else {
          settle(result.message, false);
        }
      }).catch(() => {
        settle('No answer from the class server: is it still running?', false);
      });
  }

  function run() {
    if (running) return;
    running = true;
    el.run.disabled = true;
    clearErrors();
    if (last.page) {
      el.result.classList.add('stale');
      el.stale.textContent = 'Running\u2026 what you see below is the last run, not your current code.';
      el.stale.hidden = false;
    }
    el.status.textContent = 'Running\u2026';
    const request = {
      code: editor.getValue(),
      stdin: el.stdin.value,
      maxSteps: Math.round(Number(el.maxSteps.value)) || 1000,
    };
    if (classMode) {
      send(request);
      return;
    }
    fetch(api('run'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(request),
    }).then((response) => response.json()).then((result) => {
      if (result.status === 'ok') {
        el.result.hidden = false;
        showTrace(result);
        settle(result.cached ? 'Done (the same program as before: answered at once).' : 'Done.', true);
      } else if (result.status === 'compile-error') {
        showErrors(result);
        settle('The program did not compile; the messages are at their lines.', false);
      } else {
        settle(result.message, false);
      }
    }).catch(() => {
      settle('No answer from serve.py: is it still running?', false);
    });
  }

  el.run.addEventListener('click', run);
  document.addEventListener('keydown', (event) => {
    if ((event.ctrlKey || event.metaKey) && event.key === 'Enter') {
      event.preventDefault();
      run();
    }
  });

  el.download.addEventListener('click', () => {
    if (!last.page) return;
    if (classMode) {
      location.href = last.page + '/download';
      return;
    }
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([last.page], { type: 'text/html' }));
    link.download = last.program + '.html';
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  });

  // Who is signed in, a way out, and for the teacher the class's runs.
  function account() {
    fetch('me').then((response) => response.json()).then((user) => {
      if (!user.name) return;
      userName = user.name;
      const bar = document.createElement('p');
      bar.className = 'account';
      bar.append('Signed in as ' + user.name + '. ');
      if (user.role === 'teacher') {
        const list = document.createElement('a');
        list.href = 'teacher';
        list.textContent = 'The class\u2019s runs';
        bar.append(list, ' ');
      }
      const out = document.createElement('button');
      out.type = 'button';
      out.textContent = 'Sign out';
      out.addEventListener('click', () => {
        forget();
        fetch('signout', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })
          .finally(() => location.assign('signin'));
      });
      bar.append(out);
      document.querySelector('header.top').append(bar);
      // A run still queued or running, or the one this tab waited for,
      // which may have been answered while the page was away.
      const waiting = user.active || awaited();
      if (waiting) resume(waiting);
    }).catch(() => {});
  }
  if (classMode) account();

  window.editorPage = { editor };
})();
