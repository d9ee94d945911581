// `qxtrace export --to otlp`, read back through OpenTelemetry's own OTLP
// message definitions: every span's name, times and attributes.
'use strict';
const test = require('node:test');
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { decodeOtlpFile } = require('./otlp.js');
const { outDir, qxtrace, shopLog, A, B, SCRIPT_TEXT } = require('./fixtures.js');

const dir = outDir('otlp');
const log = shopLog(path.join(dir, 'shop.log'));
const NS_PER_MS = 1000000n;
const at = (iso) => BigInt(Date.parse(iso)) * NS_PER_MS;
const ms = (x) => BigInt(Math.round(x * 1000)) * 1000n;  // ms with three decimals, as ns

function exportOtlp(name, ...args) {
  const out = path.join(dir, name);
  const r = qxtrace('export', '--to', 'otlp', log, '-o', out, ...args);
  assert.strictEqual(r.code, 0, r.stderr);
  return decodeOtlpFile(out);
}

test('every request is one client span with its name, times and database attributes', () => {
  const { resources, spans } = exportOtlp('shop.otlp.json');
  assert.strictEqual(resources.length, 1);
  assert.strictEqual(resources[0]['service.name'], 'qxtra');
  assert.strictEqual(resources[0]['qxtra.log.file'], log);

  // [connection, banner, name, start ms on the session, driver ms, text]
  const expected = [
    [A, '03:11', 'CONNECT', 0, 1.5],
    [B, '03:12', 'CONNECT', 0, 2.0],
    [A, '03:11', 'PREPARE SELECT', 1.5, 0.25, 'select name from customer where id = 1'],
    [A, '03:11', 'EXECUTE SELECT', 1.75, 10.0, 'select name from customer where id = 1'],
    [A, '03:11', 'FETCH NEXT', 11.75, 0.1],
    [A, '03:11', 'FETCH NEXT', 11.85, 0.05],
    [B, '03:12', 'PREPARE SELECT', 2.0, 0.042, 'select * from invoices'],
    [B, '03:12', 'PREPARE SELECT', 2.042, 25.5, SCRIPT_TEXT],
    [B, '03:12', 'COMMIT', 27.542, 3.0],
    [A, '03:11', 'DISCONNECT', 11.9, 0.088],
    [A, '03:11', 'SHUTDOWN DATABASE INTERFACE', 11.988, 0.001],
    [A, '03:15', 'CONNECT', 0, 1.0],
    [A, '03:15', 'PREPARE SELECT', 1.0, 0.3, 'select name from customer where id = 2'],
  ];
  assert.deepStrictEqual(spans.map((s) => [s.attributes['qxtra.connection'], s.name]),
    expected.map((e) => [e[0], e[2]]));
  spans.forEach((s, i) => {
    const [connection, time, , startMs, driverMs, text] = expected[i];
    const what = `span ${i} ${s.name}`;
    assert.strictEqual(s.kind, 3, `${what}: a client span`);
    assert.strictEqual(s.start, at(`2026-12-24T${time}:00Z`) + ms(startMs), `${what}: start`);
    assert.strictEqual(s.end - s.start, ms(driverMs), `${what}: duration`);
    assert.strictEqual(s.attributes['db.system'], 'sqlite', what);
    assert.strictEqual(s.attributes['qxtra.connection'], connection, what);
    assert.strictEqual(s.attributes['qxtra.driver_ms'], driverMs, what);
    assert.strictEqual(s.attributes['qxtra.log.line'] > 0, true, what);
    if (text) {
      const norm = (t) => t.replace(/\r\n/g, '\n');
      assert.strictEqual(norm(s.attributes['db.query.text']), norm(text), `${what}: the full statement`);
      assert.strictEqual(s.attributes['db.statement'], s.attributes['db.query.text'], what);
      assert.strictEqual(s.attributes['db.operation.name'], 'SELECT', what);
    } else {
      assert.strictEqual(s.attributes['db.query.text'], undefined, `${what}: no statement`);
    }
  });

  // The requests that work on a statement point to the span that has its text.
  const seqOf = (i) => spans[i].attributes['qxtra.seq'];
  assert.deepStrictEqual(spans.map((sp) => sp.attributes['qxtra.statement.seq'] || null),
    [null, null, null, seqOf(2), seqOf(2), seqOf(2), null, null, seqOf(7), null, null, null, null]);

  // The failure: error status with the database's message, its codes, and
  // nothing of the kind on the other spans (a fetch end is no error).
  const failed = spans.filter((s) => s.status.code === 2);
  assert.strictEqual(failed.length, 1);
  assert.strictEqual(failed[0].status.message, '[SQLite]no such table: invoices (1)');
  assert.strictEqual(failed[0].attributes['db.response.status_code'], '1');
  assert.strictEqual(failed[0].attributes['error.type'], '1');
  assert.strictEqual(failed[0].attributes['qxtra.rc'], -1);
  assert.strictEqual(spans[5].attributes['qxtra.rc'], 1, 'the fetch end keeps its return code');
  assert.strictEqual(spans[5].status.code, 0);
  assert.strictEqual(spans[4].attributes['qxtra.rows'], 1, 'a fetch that delivered a row');

  // One trace per connection session, each span id once.
  const traces = new Map();
  for (const s of spans) {
    const key = `${s.attributes['qxtra.connection']} ${s.attributes['qxtra.session']}`;
    if (!traces.has(key)) traces.set(key, new Set());
    traces.get(key).add(s.traceId);
  }
  assert.deepStrictEqual([...traces.keys()], [`${A} 1`, `${B} 1`, `${A} 2`]);
  for (const ids of traces.values()) assert.strictEqual(ids.size, 1);
  assert.strictEqual(new Set([...traces.values()].map((ids) => [...ids][0])).size, 3);
  assert.strictEqual(new Set(spans.map((s) => s.spanId)).size, spans.length);
});

test('the same log exported again gives the same ids; filters choose the spans', () => {
  const first = exportOtlp('again-1.json').spans;
  const errors = exportOtlp('errors.json', '--errors').spans;
  assert.deepStrictEqual(errors.map((s) => [s.traceId, s.spanId]),
    first.filter((s) => s.status.code === 2).map((s) => [s.traceId, s.spanId]));
  const onlyB = exportOtlp('only-b.json', '--connection', 'B0002').spans;
  assert.deepStrictEqual(onlyB.map((s) => s.name), ['CONNECT', 'PREPARE SELECT', 'PREPARE SELECT', 'COMMIT']);
});

test('--utc-offset: the banners were written in another time zone', () => {
  const utc = exportOtlp('utc.json').spans;
  const east = exportOtlp('east.json', '--utc-offset', '+01:30').spans;
  const west = exportOtlp('west.json', '--utc-offset', '-05:00').spans;
  utc.forEach((s, i) => {
    assert.strictEqual(east[i].start, s.start - 90n * 60n * 1000000000n);
    assert.strictEqual(west[i].end, s.end + 5n * 3600n * 1000000000n);
  });
  const r = qxtrace('export', '--to', 'otlp', log, '-o', path.join(dir, 'bad.json'), '--utc-offset', '+25:00');
  assert.strictEqual(r.code, 2);
  assert.match(r.stderr, /utc-offset/);
  assert.strictEqual(fs.existsSync(path.join(dir, 'bad.json')), false);
});

test('a log without a banner or times still gives spans that decode', () => {
  const { writeLog } = require('./fixtures.js');
  const bare = writeLog(path.join(dir, 'bare.log'), [
    `(${A}): PREPARE:`,
    `(${A}): update t set a = 1`,
    `(${A}): EXECUTE:`,
    `(${A}): GET AFFECTED ROWS:`,
    `(${A}): ^ 4 Rows Affected `,
  ], { bom: false });
  const out = path.join(dir, 'bare.json');
  const r = qxtrace('export', '--to', 'otlp', bare, '-o', out);
  assert.strictEqual(r.code, 0, r.stderr);
  const { spans } = decodeOtlpFile(out);
  assert.deepStrictEqual(spans.map((s) => s.name), ['PREPARE UPDATE', 'EXECUTE UPDATE', 'GET AFFECTED ROWS']);
  const mtime = BigInt(Math.floor(fs.statSync(bare).mtimeMs)) * NS_PER_MS;
  for (const s of spans) {
    assert.strictEqual(s.end, s.start, 'no time shown: no duration');
    assert.strictEqual(s.attributes['qxtra.untimed'], true);
    assert.ok(s.start >= mtime - 1000n * NS_PER_MS && s.start <= mtime + 1000n * NS_PER_MS, 'at the file\'s last write');
  }
  assert.strictEqual(spans[2].attributes['qxtra.rows'], 4);
  assert.strictEqual(spans[0].attributes['db.system'], 'other_sql');
});

test('a big log gives lines of a size that a file receiver takes', () => {
  const { writeLog, banner } = require('./fixtures.js');
  const lines = [...banner('12/24/2026', '05:00')];
  let total = 0;
  for (let i = 1; i <= 4000; i++) {
    total += 125;
    lines.push(`(${A}): PREPARE:`, `(${A}): select * from t where id = ${i} (0.125 MS / ${(total / 1000).toFixed(3)} MS)`);
  }
  const big = writeLog(path.join(dir, 'big.log'), lines);
  const out = path.join(dir, 'big.jsonl');
  const r = qxtrace('export', '--to', 'otlp', big, '-o', out);
  assert.strictEqual(r.code, 0, r.stderr);
  const { resources, spans, longest } = decodeOtlpFile(out);
  assert.ok(resources.length > 1, `several lines (${resources.length})`);
  assert.ok(longest < 512 * 1024, `no line past 512 KB (${longest})`);
  assert.ok(resources.every((res) => res['qxtra.log.file'] === big));
  assert.deepStrictEqual(spans.map((s) => s.attributes['db.query.text']),
    Array.from({ length: 4000 }, (_, i) => `select * from t where id = ${i + 1}`));
  assert.strictEqual(new Set(spans.map((s) => s.traceId)).size, 1);
  assert.strictEqual(spans[3999].end - spans[0].start, 4000n * 125000n);
});
