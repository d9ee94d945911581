// `qxtrace export --to chrome`, checked against the Trace Event Format: one
// track per connection, one slice per request on the connection's
// cumulative driver time, errors and later sessions marked.
'use strict';
const test = require('node:test');
const assert = require('assert');
const path = require('path');
const { checkChromeTrace } = require('./chrome-trace.js');
const { outDir, qxtrace, shopLog, writeLog, A, B } = require('./fixtures.js');

const dir = outDir('chrome');
const log = shopLog(path.join(dir, 'shop.log'));

test('one track per connection, one slice per request on its cumulative driver time', () => {
  const out = path.join(dir, 'shop.trace.json');
  const r = qxtrace('export', '--to', 'chrome', log, '-o', out);
  assert.strictEqual(r.code, 0, r.stderr);
  const { doc, processes, tracks } = checkChromeTrace(out);
  assert.deepStrictEqual(Object.values(processes), [log]);
  assert.deepStrictEqual(tracks.map((t) => t.name), [`${A} TRACE ODBC alice`, `${B} TRACE ODBC bob`]);
  const [a, b] = tracks;

  // [ts, dur] in microseconds: the session's cumulative time, and the second
  // session of A (a new process, its time counted from zero again) after the first.
  assert.deepStrictEqual(a.slices.map((s) => [s.ts, s.dur]), [
    [0, 1500], [1500, 250], [1750, 10000], [11750, 100], [11850, 50], [11900, 88], [11988, 1],
    [11989, 1000], [12989, 300]]);
  assert.deepStrictEqual(b.slices.map((s) => [s.ts, s.dur]), [[0, 2000], [2000, 42], [2042, 25500], [27542, 3000]]);
  assert.strictEqual(a.slices[1].name, 'PREPARE: select name from customer where id = 1');
  assert.strictEqual(a.slices[2].name, 'EXECUTE: select name from customer where id = 1');
  assert.deepStrictEqual(a.slices.map((s) => s.args.statement_seq || null),
    [null, null, 2, 2, 2, null, null, null, null], 'the requests that work on a statement point to it');
  assert.strictEqual(b.slices[2].name.endsWith(' ...'), true, 'a statement of two lines is named by its first');
  assert.strictEqual(b.slices[2].args.text.replace(/\r\n/g, '\n').split('\n').length, 2, 'its full text in args');
  assert.strictEqual(a.slices[1].args.total_ms, 1.75);

  // The failure: its slice in the error category, and a mark at its end.
  assert.deepStrictEqual(b.slices.map((s) => s.cat), ['request', 'error', 'statement', 'request']);
  assert.strictEqual(b.slices[1].args.message, '[SQLite]no such table: invoices (1)');
  assert.deepStrictEqual(b.instants.map((i) => [i.name, i.ts]), [['ERROR -1 (rc 1)', 2042]]);
  assert.deepStrictEqual(a.instants.map((i) => [i.name, i.ts, i.args.banner.replace(/\s+/g, ' ')]),
    [['session 2', 11989, '12/24/2026 03:15']]);
  assert.strictEqual(doc.otherData.requests, 13);
});

test('a log without times keeps the order of its requests', () => {
  const bare = writeLog(path.join(dir, 'untimed.log'), [
    `(${A}): PREPARE:`, `(${A}): select 1`, `(${A}): EXECUTE:`, `(${A}): FETCH NEXT:`, `(${A}): \tCOLUMN=1`,
  ]);
  const out = path.join(dir, 'untimed.json');
  const r = qxtrace('export', '--to', 'chrome', bare, '-o', out);
  assert.strictEqual(r.code, 0, r.stderr);
  const { tracks } = checkChromeTrace(out);
  assert.deepStrictEqual(tracks[0].slices.map((s) => [s.ts, s.dur, s.args.untimed]),
    [[0, 1, true], [1, 1, true], [2, 1, true]]);

  // Two logs: a process each, and the same block address in both is two tracks.
  const both = path.join(dir, 'both.json');
  assert.strictEqual(qxtrace('export', '--to', 'chrome', log, bare, '-o', both).code, 0);
  const two = checkChromeTrace(both);
  assert.deepStrictEqual(Object.values(two.processes), [log, bare]);
  assert.deepStrictEqual(two.tracks.map((t) => [two.processes[t.pid], t.name.slice(0, 16), t.slices.length]),
    [[log, A, 9], [log, B, 4], [bare, A, 3]]);
});
