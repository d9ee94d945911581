// The module's own golden connection (every kind of request, DBI names on),
// through all three outputs: each shows every request the summary counts,
// and their times add up to the connection's last cumulative time.
'use strict';
const test = require('node:test');
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { decodeOtlpFile } = require('./otlp.js');
const { checkChromeTrace } = require('./chrome-trace.js');
const { openPage } = require('./cdp.js');
const { outDir, qxtrace, writeLog, banner } = require('./fixtures.js');

const dir = outDir('golden');
const BLOCK = '0000000000C0FFEE';
const golden = fs.readFileSync(path.join(__dirname, '..', 'golden', 'connection.golden.txt'), 'utf8');
// The golden text begins with the empty first line of a new log.
// Both banners (the second when output was switched on again) get a date.
const dates = [banner('05/06/2026', '07:08')[1], banner('05/06/2026', '07:09')[1]];
const lines = golden.replace(/\n$/, '').split('\n').slice(1)
  .map((l) => (l === '/*{DATE AND TIME}*/' ? dates.shift() : l.replace(/\{BLOCK\}/g, BLOCK)));
const log = writeLog(path.join(dir, 'golden.log'), lines);

const summary = (() => {
  const r = qxtrace('summary', '--json', log);
  assert.strictEqual(r.code, 0, r.stderr);
  return JSON.parse(r.stdout);
})();
const lastTotalMs = Math.max(...[...golden.matchAll(/ \/ ([0-9]+\.[0-9]{3}) MS\)/g)].map((m) => Number(m[1])));

test('the golden connection through OTLP, Chrome and the report', async () => {
  const requests = summary.totals.requests;
  assert.ok(requests >= 20, `the summary counts the golden connection's requests (${requests})`);

  const otlp = path.join(dir, 'golden.otlp.json');
  assert.strictEqual(qxtrace('export', '--to', 'otlp', log, '-o', otlp).code, 0);
  const { spans } = decodeOtlpFile(otlp);
  assert.strictEqual(spans.length, requests);
  // Output switched off and on again: a second session, a second trace.
  const traces = [...new Set(spans.map((s) => s.traceId))];
  assert.deepStrictEqual(traces.map((t) => spans.filter((s) => s.traceId === t)[0].attributes['qxtra.session']), [1, 2]);
  const second = spans.find((s) => s.attributes['qxtra.session'] === 2);
  assert.strictEqual(second.start, BigInt(Date.parse('2026-05-06T07:09:00Z')) * 1000000n + 1500000n,
    'the second session starts at its banner, on the cumulative time that went on');
  const sumNs = spans.reduce((n, s) => n + (s.end - s.start), 0n);
  assert.strictEqual(sumNs, BigInt(Math.round(lastTotalMs * 1000)) * 1000n, 'the spans add up to the last cumulative time');
  assert.strictEqual(spans[0].start, BigInt(Date.parse('2026-05-06T07:08:00Z')) * 1000000n);
  assert.deepStrictEqual(spans.filter((s) => s.status.code === 2).map((s) => [s.name, s.status.message,
    s.attributes['db.response.status_code'], s.attributes['qxtra.dbi']]),
  [['PREPARE SELECT', 'table or view does not exist', '942', 'DBI_PREPARE']]);
  assert.strictEqual(spans[0].attributes['db.namespace'], 'sales');
  assert.strictEqual(spans[0].attributes['server.address'], 'srv1');

  const chrome = path.join(dir, 'golden.trace.json');
  assert.strictEqual(qxtrace('export', '--to', 'chrome', log, '-o', chrome).code, 0);
  const { tracks } = checkChromeTrace(chrome);
  assert.strictEqual(tracks.length, 1);
  const slices = tracks[0].slices;
  assert.strictEqual(slices.length, requests);
  const last = slices[slices.length - 1];
  assert.strictEqual(last.ts + last.dur, Math.round(lastTotalMs * 1000));

  const html = path.join(dir, 'golden.html');
  assert.strictEqual(qxtrace('report', log, '-o', html).code, 0);
  const page = await openPage(html);
  try {
    const bars = await page.evaluate(`Array.from(document.querySelectorAll('#timeline-svg rect.bar'))
      .reduce((n, b) => n + Number(b.dataset.requests), 0)`);
    assert.strictEqual(bars, requests);
    const kinds = await page.evaluate(`Array.from(document.querySelectorAll('#kinds-table tbody tr'))
      .reduce((n, tr) => n + Number(tr.cells[2].dataset.v), 0)`);
    assert.strictEqual(kinds, requests);
    await page.screenshot(path.join(dir, 'golden.png'));
    assert.deepStrictEqual(page.problems, { exceptions: [], consoleErrors: [], logErrors: [], requests: [] });
  } finally {
    await page.close();
  }
});
