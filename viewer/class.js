// The class server's own pages, picked by the body's data-page: signing in
// with a code, one run (where it stands, then its step-through at its last
// step), and the teacher's list of the class's runs.
'use strict';

(function () {
  const said = document.getElementById('said');
  const POLL_MS = 1000;
  // As on the editor page: polls in a row that found no worker before the page says so.
  const NO_WORKER_POLLS = 5;

  function getJSON(path) {
    return fetch(path).then((response) => response.json().then((value) => ({ response, value })));
  }

  function signIn() {
    const form = document.getElementById('signin');
    const code = document.getElementById('code');
    // A link of the form /signin#CODE fills the code in; the code leaves the address at once.
    if (location.hash.length > 1) {
      code.value = decodeURIComponent(location.hash.slice(1));
      history.replaceState(null, '', location.pathname + location.search);
    }
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      said.textContent = 'Signing in\u2026';
      fetch('/signin', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ code: code.value }),
      }).then((response) => response.json().then((value) => ({ response, value })))
        .then(({ response, value }) => {
          if (!response.ok) {
            said.textContent = value.message;
            return;
          }
          const next = new URLSearchParams(location.search).get('next') || '/';
          // Only a path of this server: never another site's address.
          location.assign(/^\/(?![/\\])/.test(next) ? next : '/');
        }).catch(() => {
          said.textContent = 'No answer from the class server: is it running?';
        });
    });
  }

  function when(seconds) {
    return new Date(seconds * 1000).toLocaleString();
  }

  // The run's code, each line numbered, each of the compiler's messages
  // under its line; a message about a line past the end goes under the last.
  function listing(code, errors) {
    const lines = code.replace(/\n$/, '').split('\n');
    const width = String(lines.length).length;
    const below = new Map();
    for (const error of errors) {
      if (error.kind === 'note') continue;
      const at = Math.min(Math.max(error.line, 1), lines.length);
      if (!below.has(at)) below.set(at, []);
      below.get(at).push(error);
    }
    const parts = [];
    lines.forEach((text, index) => {
      const line = document.createElement('span');
      line.className = below.has(index + 1) ? 'line error-line' : 'line';
      const number = document.createElement('span');
      number.className = 'line-number';
      number.textContent = String(index + 1).padStart(width) + '  ';
      line.append(number, text + '\n');
      parts.push(line);
      for (const error of below.get(index + 1) || []) {
        const said = document.createElement('span');
        said.className = 'error-message ' + error.kind;
        said.textContent = ' '.repeat(width + 2) + error.kind + ': ' + error.message + '\n';
        parts.push(said);
      }
    });
    return parts;
  }

  function oneRun() {
    const link = location.pathname.replace(/\/+$/, '');
    const notes = document.getElementById('notes');
    const frame = document.getElementById('stepper');
    getJSON('/me').then(({ value }) => {
      document.getElementById('to-list').hidden = value.role !== 'teacher';
    }).catch(() => {});
    let workerless = 0;
    function follow() {
      getJSON(link + '/state').then(({ response, value }) => {
        if (!response.ok && response.status !== 503) {
          said.textContent = value.message;
          return;
        }
        if (value.student) {
          document.getElementById('title').textContent = value.student + '\u2019s run of ' + when(value.created);
        }
        if (value.status === 'done') {
          const result = value.result;
          if (result.status === 'ok') {
            said.textContent = 'How it ended: ' + value.end + '.';
            notes.replaceChildren(...result.notes.map((note) => {
              const item = document.createElement('li');
              item.textContent = note;
              return item;
            }));
            frame.src = link + '/steps#' + encodeURIComponent(result.program) + '/' + result.lines.length;
            frame.hidden = false;
            // The page then fits the window and the frame takes what is left: one scroll, the frame's.
            document.body.classList.add('framed');
          } else if (result.status === 'compile-error') {
            said.textContent = 'The program did not compile.';
            document.getElementById('listing').replaceChildren(...listing(value.code || '', result.errors));
            document.getElementById('code').textContent = result.text;
            document.getElementById('code-box').hidden = false;
          } else {
            said.textContent = result.message;
          }
        } else if (value.status === 'failed') {
          said.textContent = value.message;
        } else {
          workerless = value.status === 'queued' && value.workers === 0 ? workerless + 1 : 0;
          if (response.status === 503) said.textContent = value.message;
          else if (workerless >= NO_WORKER_POLLS) said.textContent = 'Queued, but no worker is taking runs; tell your teacher.';
          else if (value.status === 'queued') said.textContent = 'Queued: ' + value.ahead + ' ahead of it.';
          else said.textContent = 'Running\u2026';
          setTimeout(follow, POLL_MS);
        }
      }).catch(() => {
        said.textContent = 'No answer from the class server; asking again\u2026';
        setTimeout(follow, POLL_MS * 3);
      });
    }
    follow();
  }

  function teacher() {
    const table = document.getElementById('runs');
    function load() {
      getJSON('/runs').then(({ response, value }) => {
        if (!response.ok) {
          said.textContent = value.message;
          return;
        }
        said.textContent = value.length === 0 ? 'No runs yet.' : value.length + ' runs.';
        table.tBodies[0].replaceChildren(...value.map((run) => {
          const row = document.createElement('tr');
          const ended = run.status === 'done' || run.status === 'failed' ? run.end : run.status;
          for (const text of [run.student, when(run.created), ended]) {
            const cell = document.createElement('td');
            cell.textContent = text;
            row.append(cell);
          }
          const cell = document.createElement('td');
          const anchor = document.createElement('a');
          anchor.href = '/runs/' + encodeURIComponent(run.id);
          anchor.textContent = 'Open';
          if (run.message) anchor.title = run.message;
          cell.append(anchor);
          row.append(cell);
          return row;
        }));
        table.hidden = value.length === 0;
      }).catch(() => {
        said.textContent = 'No answer from the class server: is it running?';
      });
    }
    document.getElementById('refresh').addEventListener('click', load);
    load();
  }

  const pages = { signin: signIn, run: oneRun, teacher };
  pages[document.body.dataset.page]();
})();
