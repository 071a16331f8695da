// What xterm.js shows after a program's output, for the tests: a second terminal emulator
// beside tmux.
//
//     node screen.js WIDTH ROWS < REPLAY
//
// REPLAY holds records in order: "B n\n" and n bytes the program wrote, or "R width rows\n"
// for a resize of the window. Prints the screen's rows, trailing blanks removed, and then
// "cursor ROW COLUMN" (both from 1).
'use strict';
const { Terminal } = require('@xterm/headless');
const fs = require('fs');

const [width, rows] = process.argv.slice(2, 4).map(Number);
const terminal = new Terminal({ cols: width, rows, scrollback: 1000, allowProposedApi: true });
const input = fs.readFileSync(0);

function* records() {
  for (let at = 0; at < input.length;) {
    const end = input.indexOf(10, at);
    const [kind, first, second] = input.subarray(at, end).toString().split(' ');
    at = end + 1;
    if (kind === 'B') {
      yield { bytes: input.subarray(at, at + Number(first)) };
      at += Number(first);
    } else if (kind === 'R') {
      yield { width: Number(first), rows: Number(second) };
    } else {
      throw new Error(`no record of kind ${kind}`);
    }
  }
}

(async () => {
  for (const record of records()) {
    if (record.bytes) {
      await new Promise((done) => terminal.write(record.bytes, done));
    } else {
      terminal.resize(record.width, record.rows);
    }
  }
  const buffer = terminal.buffer.active;
  const lines = [];
  for (let y = 0; y < terminal.rows; ++y) {
    lines.push(buffer.getLine(buffer.viewportY + y).translateToString(true));
  }
  process.stdout.write(`${lines.join('\n')}\ncursor ${buffer.cursorY + 1} ${buffer.cursorX + 1}\n`);
})();
