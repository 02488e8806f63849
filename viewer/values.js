'use strict';

// How the step-through page shows the library's values (containers, key ->
// value tables), pointers named by index and field, what the program read
// as input, a memory error's sentence and the files of a program of several
// files. A classic script loaded before layout.js and stepper.js, which call
// these through the one global object StepperValues (docs/trace/FORMAT.md
// describes the values).
(function () {
  // {"container": "vector", "items": [...]}, {"container": "map",
  // "entries": [[key, value], ...]}, or a library value without elements.
  function isContainer(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value) &&
      typeof value.container === 'string';
  }

  // A value never given one, {"unset": true}.
  function isUnset(value) {
    return value !== null && typeof value === 'object' && value.unset === true && Object.keys(value).length === 1;
  }

  // A char, {"char": "A"}, an enumerator, {"enum": "RED"}, or a value never
  // given one: one value written as the program writes it, never as a
  // struct of one field.
  function isScalar(value) {
    if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
    const keys = Object.keys(value);
    return isUnset(value) ||
      (keys.length === 1 && (keys[0] === 'char' || keys[0] === 'enum') && typeof value[keys[0]] === 'string');
  }

  const CHAR_ESCAPES = { '\n': '\\n', '\t': '\\t', '\r': '\\r', '\0': '\\0', '\\': '\\\\', "'": "\\'" };

  // 'A', '\n', '\0', '\x01'; RED; ? for a value never given one.
  function scalarText(value) {
    if (isUnset(value)) return '?';
    if (typeof value.enum === 'string') return value.enum;
    const c = value.char;
    if (c in CHAR_ESCAPES) return "'" + CHAR_ESCAPES[c] + "'";
    const code = c.codePointAt(0);
    if (code < 0x20 || code === 0x7f) return "'\\x" + code.toString(16).padStart(2, '0') + "'";
    return "'" + c + "'";
  }

  // An array of more than 256 elements ends with {"more": N}.
  function isMore(value) {
    return value !== null && typeof value === 'object' && typeof value.more === 'number';
  }

  // "[2]", ".next", '["the"]': where in its variable or block a pointer
  // points; a byte offset only where no field or element starts there.
  function pathText(value) {
    let text = typeof value.path === 'string' ? value.path : '';
    if (value.offset) text += ' + ' + value.offset + ' bytes';
    return text;
  }

  // One line for a container, its elements written by itemText.
  function containerText(value, itemText) {
    const name = value.container;
    if (name === 'function') return value.empty ? 'function (empty)' : 'a function';
    // A caught exception: its type and what() text.
    if (typeof value.what === 'string') return name + ': ' + JSON.stringify(value.what);
    if (Array.isArray(value.entries)) {
      const entries = value.entries.map((entry) =>
        isMore(entry) ? '\u2026 ' + entry.more + ' more' : itemText(entry[0]) + ' \u2192 ' + itemText(entry[1]));
      return name + ' {' + entries.join(', ') + '}';
    }
    if (Array.isArray(value.items)) {
      if (name === 'optional' && value.items.length === 0) return 'optional (empty)';
      return name + ' [' + value.items.map(itemText).join(', ') + ']';
    }
    return name;
  }

  // The output with what the program read put in as a terminal echoes it:
  // {text, inputs: [[from, to], ...]}, the inputs' places in that text. A
  // line typed shows whole, once, where the program read its first
  // character: scanf("%d") leaves the newline it stopped at to the next
  // read, which may come after more output, but the newline was typed with
  // the line. `typed` is all the run reads (typedText); without it, what
  // this step has read.
  function consoleText(stdout, input, typed) {
    if (!Array.isArray(input) || input.length === 0) return { text: stdout, inputs: [] };
    const own = input.map(([, read]) => read).join('');
    const all = typeof typed === 'string' && typed.startsWith(own) ? typed : own;
    let text = '';
    let done = 0;
    let read = 0;
    const inputs = [];
    for (const [position, piece] of input) {
      let echo = '';
      for (let at = read; at < read + piece.length; at++) {
        if (at > 0 && all[at - 1] !== '\n') continue;
        const end = all.indexOf('\n', at);
        echo += all.slice(at, end < 0 ? all.length : end + 1);
      }
      read += piece.length;
      text += stdout.slice(done, position);
      done = Math.max(done, position);
      if (echo === '') continue;
      inputs.push([text.length, text.length + echo.length]);
      text += echo;
    }
    return { text: text + stdout.slice(done), inputs };
  }

  // All that a run reads from its input, in the order read.
  function typedText(trace, lastStep) {
    const input = trace.end && Array.isArray(trace.end.input) ? trace.end.input : lastStep && lastStep.input;
    return Array.isArray(input) ? input.map(([, read]) => read).join('') : '';
  }

  // A memory error's end: the tracer's sentence.
  function endSentence(end) {
    return end && end.kind === 'memory' && typeof end.message === 'string' ? end.message : null;
  }

  // A step's `threw`, or an uncaught exception's end, in words:
  // "`average` threw `std::invalid_argument`: "no marks"; caught in `main`, line 27."
  function thrownSentence(threw) {
    if (!threw || typeof threw.function !== 'string') return null;
    let text = '`' + threw.function + '` threw' + (threw.type ? ' `' + threw.type + '`' : '');
    if (typeof threw.what === 'string') text += ': ' + JSON.stringify(threw.what);
    else if (threw.value !== undefined) {
      const value = threw.value !== null && typeof threw.value === 'object' ? threw.value.text : threw.value;
      text += ': ' + JSON.stringify(value);
    }
    if (!threw.caught) return text + '; nothing caught it.';
    return text + '; caught in `' + threw.caught.function + '`, line ' + threw.caught.line + '.';
  }

  // What a call's return gave back when it was the address of one of its own
  // locals, which ends with the call: g++ returns null in its place.
  function returnedLocalNote(returned) {
    if (!returned || typeof returned.local !== 'string') return '';
    return ' (the address of its local `' + returned.local + '`, which ends with the call: g++ gives null instead)';
  }

  // A block is lost when the tracer says so: it looks, as valgrind does,
  // for any word that still points at or into the block.
  function isLost(block) {
    return Boolean(block && block.lost === true);
  }

  // Under a block's name: how many shared_ptrs share it, if any do.
  function blockNote(block) {
    return block && typeof block.uses === 'number' ? ' (' + block.uses + ' shared_ptr' + (block.uses === 1 ? ')' : 's)') : '';
  }

  // The code of file `name` of a trace; a one-file trace has only `code`.
  function fileCode(trace, name) {
    if (Array.isArray(trace.files)) {
      const found = trace.files.find((file) => file.name === name);
      if (found) return found.code;
    }
    return trace.code;
  }

  function fileOf(trace, step) {
    return step && typeof step.file === 'string' ? step.file : trace.source;
  }

  // A chooser of the program's files, or null for a program of one file.
  function fileChooser(trace, shown, onChoose) {
    if (!Array.isArray(trace.files) || trace.files.length < 2) return null;
    const select = document.createElement('select');
    select.className = 'file-chooser';
    select.setAttribute('aria-label', 'File');
    for (const file of trace.files) {
      const option = document.createElement('option');
      option.value = file.name;
      option.textContent = file.name;
      option.selected = file.name === shown;
      select.append(option);
    }
    select.addEventListener('change', () => onChoose(select.value));
    return select;
  }

  // Whether JSON writes two values alike. Most values compared are numbers,
  // strings or pointers ({ref: "b3"}), which need no JSON text made.
  function same(a, b) {
    if (a === b) return true;
    // Two values of which one is not an object differ unless they are equal.
    if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
    return sameFlat(a, b) || JSON.stringify(a) === JSON.stringify(b);
  }

  // True when a and b are objects (not arrays) of the same keys, in the same
  // order, holding the very same values, as two pointers {ref: "b3"} do.
  // False says only that they are not that simple.
  function sameFlat(a, b) {
    if (Array.isArray(a) || Array.isArray(b)) return false;
    const keys = Object.keys(a);
    const others = Object.keys(b);
    if (keys.length !== others.length) return false;
    for (let i = 0; i < keys.length; i++) {
      if (keys[i] !== others[i] || a[keys[i]] !== b[keys[i]]) return false;
    }
    return true;
  }

  // What giving a block back is called: one that malloc, calloc or realloc
  // made is freed (with free), one that new made is deleted. Told by the
  // block (the id of one), as the trace says from format 5 on; else by what
  // made the program's blocks ("deleted or freed" where it used both); and
  // for an older trace, or a program without blocks, by its files, as the
  // tracer compiles a .c file as C.
  function releasedWord(trace, id) {
    const made = id !== undefined && typeof trace.made === 'function' ? trace.made(id) : undefined;
    if (made) return made === 'malloc' ? 'freed' : 'deleted';
    if (trace.makers && trace.makers.size > 0) {
      const freed = trace.makers.has('malloc');
      const deleted = trace.makers.has('new') || trace.makers.has('new[]');
      if (freed && deleted) return 'deleted or freed';
      return freed ? 'freed' : 'deleted';
    }
    const names = Array.isArray(trace.files) ? trace.files.map((f) => f && f.name) : [trace.source];
    const isC = names.some((n) => typeof n === 'string' && /\.c$/.test(n)) &&
      !names.some((n) => typeof n === 'string' && /\.(cc|cpp|cxx|c\+\+|C|hpp|hh)$/.test(n));
    return isC ? 'freed' : 'deleted';
  }

  // The calls a program makes blocks with and gives them back with, as the
  // help names them: { made: ['new'], released: ['delete'] }, both kinds for
  // a program that used both.
  function blockCalls(trace) {
    const word = releasedWord(trace);
    const made = [];
    const released = [];
    if (word !== 'freed') {
      made.push('new');
      released.push('delete');
    }
    if (word !== 'deleted') {
      made.push('malloc');
      released.push('free');
    }
    return { made, released };
  }

  // Words for several blocks given back: one word, or "deleted or freed".
  function releasedTogether(words) {
    const distinct = [...new Set(words)];
    return distinct.length === 1 ? distinct[0] : 'deleted or freed';
  }

  const api = {
    releasedWord,
    blockCalls,
    releasedTogether,
    same,
    isContainer,
    pathText,
    containerText,
    consoleText,
    typedText,
    endSentence,
    isScalar,
    isUnset,
    scalarText,
    thrownSentence,
    returnedLocalNote,
    isLost,
    blockNote,
    fileCode,
    fileOf,
    fileChooser,
  };
  // The page's global; under node (the pictures) a module.
  if (typeof module === 'object' && module.exports) module.exports = api;
  else window.StepperValues = api;
})();
