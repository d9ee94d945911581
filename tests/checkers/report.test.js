// `qxtrace report`, opened in headless Chromium: the tables, the timeline
// and the histogram are read from the page as the browser rendered it; no
// script error, no request for anything outside the file; a screenshot is
// kept beside the report.
'use strict';
const test = require('node:test');
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { openPage } = require('./cdp.js');
const { outDir, qxtrace, shopLog, writeLog, banner, A, B, SCRIPT_TEXT } = require('./fixtures.js');

const dir = outDir('report');

function noProblems(page) {
  assert.deepStrictEqual(page.problems, { exceptions: [], consoleErrors: [], logErrors: [], requests: [] });
}

// The rows of a table as the reader sees them: the text of each cell.
const tableRows = (id) => `Array.from(document.querySelectorAll('#${id} tbody tr'))
  .map((tr) => Array.from(tr.cells).map((td) => td.innerText.trim()))`;

test('the report of a session shows its tables, timeline and histogram', async () => {
  const log = shopLog(path.join(dir, 'shop.log'));
  const html = path.join(dir, 'shop.html');
  const r = qxtrace('report', log, '-o', html, '--title', 'Shop <night run>');
  assert.strictEqual(r.code, 0, r.stderr);
  const page = await openPage(html);
  try {
    assert.strictEqual(await page.evaluate('document.documentElement.dataset.ready'), '1', 'the script ran');
    assert.strictEqual(await page.evaluate('document.title'), 'Shop <night run>');
    const figure = (id) => page.evaluate(`document.querySelector('#${id} b').innerText`);
    assert.strictEqual(await figure('fig-requests'), '13');
    assert.strictEqual(await figure('fig-errors'), '1');
    assert.strictEqual(await figure('fig-connections'), '2');

    const connections = await page.evaluate(tableRows('connections-table'));
    assert.deepStrictEqual(connections.map((c) => [c[1], c[2], c[3], c[4], c[7], c[8]]),
      [[A, 'TRACE ODBC', 'alice', '2', '9', '0'], [B, 'TRACE ODBC', 'bob', '1', '4', '1']]);

    const errors = await page.evaluate(tableRows('errors-table'));
    assert.strictEqual(errors.length, 1);
    assert.deepStrictEqual(errors[0].slice(0, 4), ['-1', '1', '[SQLite]no such table: invoices (1)', '1']);
    assert.match(errors[0][5], /select \* from invoices/);

    // The slowest request with its full text, markup shown as text and not run.
    const slowest = await page.evaluate(tableRows('slowest-table'));
    assert.deepStrictEqual(slowest[0].slice(0, 6), ['1', '25.500', B, '3', slowest[0][4], 'PREPARE']);
    assert.strictEqual(slowest[0][6], SCRIPT_TEXT);
    assert.deepStrictEqual(slowest.map((row) => row[1]).slice(0, 3), ['25.500', '10.000', '3.000']);
    // An execute and a commit show the statement they work on.
    assert.deepStrictEqual(slowest.slice(1, 3).map((row) => [row[5], row[6].replace(/\s+/g, ' ')]), [
      ['EXECUTE', 'works on the statement select name from customer where id = 1'],
      ['COMMIT', `works on the statement ${SCRIPT_TEXT.replace(/\s+/g, ' ')}`]]);
    assert.strictEqual(await page.evaluate('document.scripts.length'), 1, 'no script from the log');

    const statements = await page.evaluate(tableRows('statements-table'));
    assert.ok(statements.length >= 3, 'the statements by fingerprint');
    assert.ok(statements.some((row) => row[2] === '2' && /customer/.test(row[1])),
      'the two customer queries share a fingerprint');

    const kinds = await page.evaluate(tableRows('kinds-table'));
    assert.ok(kinds.some((row) => row[0] === 'FETCH NEXT' && row[2] === '2'));

    // The timeline: one lane per connection, one bar per request on the
    // cumulative driver time, on one scale for both lanes.
    const lanes = await page.evaluate(`Array.from(document.querySelectorAll('#timeline-svg g.lane')).map((g) => {
      const bg = g.querySelector('.lane-bg').getBBox();
      return {
        connection: g.dataset.connection,
        label: g.querySelector('.lane-label').textContent,
        plot: [bg.x, bg.width],
        bars: Array.from(g.querySelectorAll('rect.bar')).map((b) => {
          const box = b.getBBox();
          return { x: box.x, w: box.width, start: +b.dataset.startUs, end: +b.dataset.endUs,
                   err: b.classList.contains('err'), tip: b.querySelector('title').textContent };
        }),
        errors: Array.from(g.querySelectorAll('.error-mark')).map((m) => { const b = m.getBBox(); return { x: b.x, width: b.width }; }),
        sessions: g.querySelectorAll('.session-mark').length,
      };
    })`);
    assert.deepStrictEqual(lanes.map((l) => [l.connection, l.label, l.bars.length, l.errors.length, l.sessions]),
      [[A, `${A} TRACE ODBC`, 9, 0, 1], [B, `${B} TRACE ODBC`, 4, 1, 0]]);
    const [plotX, plotW] = lanes[0].plot;
    const span = 30542;  // the longer lane, B, ends at 30.542 ms
    for (const lane of lanes) {
      for (const bar of lane.bars) {
        assert.ok(Math.abs(bar.x - (plotX + bar.start / span * plotW)) < 0.05, `${bar.tip}: where it starts`);
        assert.ok(Math.abs(bar.w - Math.max(1, (bar.end - bar.start) / span * plotW)) < 0.05, `${bar.tip}: its width`);
      }
    }
    assert.match(lanes[0].bars[2].tip, /EXECUTE.*10\.000 ms/);
    const failed = lanes[1].bars.filter((b) => b.err);
    assert.strictEqual(failed.length, 1);
    assert.match(failed[0].tip, /no such table: invoices/);
    const mark = lanes[1].errors[0];
    assert.ok(Math.abs(mark.x + mark.width / 2 - (failed[0].x + failed[0].w)) < 1, 'the mark stands at the failed bar');

    // The histogram counts every timed request once.
    const bins = await page.evaluate(`Array.from(document.querySelectorAll('#histogram-svg g.bin'))
      .map((g) => [+g.dataset.count, g.querySelector('rect').getBBox().height])`);
    assert.strictEqual(bins.reduce((n, b) => n + b[0], 0), 13);
    const tallest = Math.max(...bins.map((b) => b[1]));
    for (const [count, height] of bins) {
      assert.ok(Math.abs(height - Math.max(count ? 1 : 0, count / Math.max(...bins.map((b) => b[0])) * tallest)) < 0.05);
    }

    // A click on a column's head sorts the table by it.
    await page.evaluate(`document.querySelectorAll('#kinds-table th')[2].click()`);
    const counts = (await page.evaluate(tableRows('kinds-table'))).map((row) => Number(row[2]));
    assert.deepStrictEqual(counts, [...counts].sort((x, y) => y - x));

    await page.screenshot(path.join(dir, 'shop.png'));
    noProblems(page);
  } finally {
    await page.close();
  }
});

test('a long connection keeps a bounded timeline that still shows its long request and its error', async () => {
  const lines = [...banner('12/24/2026', '04:00'), `(${A}): CONNECT TO TRACE ODBC:`,
    `(${A}): DBPARM=ConnectString='Driver=SQLite3' (1.000 MS / 1.000 MS)`];
  let total = 1000;  // microseconds
  const step = (us) => { total += us; return `(${(us / 1000).toFixed(3)} MS / ${(total / 1000).toFixed(3)} MS)`; };
  const n = 20000;
  for (let i = 0; i < n; i++) {
    if (i === 12345) {
      lines.push(`(${A}): PREPARE:`, `(${A}): select * from big_report ${step(900000)}`);
    } else if (i === 15000) {
      lines.push(`(${A}): PREPARE:`, `(${A}): select * from gone ${step(20)}`,
        `(${A}): *** ERROR -1 ***(rc 1) : [SQLite]no such table: gone (1)`);
    } else {
      lines.push(`(${A}): FETCH NEXT: ${step(10 + (i % 7))}`, `(${A}): \tid=${i}`);
    }
  }
  const log = writeLog(path.join(dir, 'long.log'), lines);
  const html = path.join(dir, 'long.html');
  const r = qxtrace('report', log, '-o', html);
  assert.strictEqual(r.code, 0, r.stderr);
  assert.ok(fs.statSync(html).size < 2e6, 'the page stays small');
  const page = await openPage(html);
  try {
    const bars = await page.evaluate(`Array.from(document.querySelectorAll('#timeline-svg rect.bar'))
      .map((b) => [+b.dataset.requests, b.classList.contains('err'), b.querySelector('title').textContent])`);
    assert.ok(bars.length <= 1001, `at most 1001 bars (${bars.length})`);
    assert.strictEqual(bars.reduce((sum, b) => sum + b[0], 0), n + 1, 'every request in some bar');
    const big = bars.filter((b) => /big_report/.test(b[2]));
    assert.strictEqual(big.length, 1);
    assert.strictEqual(big[0][0], 1, 'the long request has a bar of its own');
    // One failure of 20 µs among thousands of requests: its bar says so and
    // the failure has its mark, but the bar is not red for it.
    const failed = bars.filter((b) => /no such table: gone/.test(b[2]));
    assert.strictEqual(failed.length, 1, 'the error is in one bar');
    assert.ok(failed[0][0] === 1 || !failed[0][1], 'a bar of many requests is red only by the failed share');
    assert.match(failed[0][2], /1 error( \(\d+% of its time\))?: /);
    assert.strictEqual(await page.evaluate(`document.querySelectorAll('#timeline-svg .error-mark').length`), 1);
    const patterns = await page.evaluate(tableRows('patterns-table'));
    assert.ok(patterns.some((row) => /fetches of one row each/.test(row[0]) && /big_report/.test(row[4])),
      'the fetch loop after the long statement is among the patterns');
    await page.screenshot(path.join(dir, 'long.png'));
    noProblems(page);
  } finally {
    await page.close();
  }
});

test('a log without times: the requests in their order, and no histogram to draw', async () => {
  const log = writeLog(path.join(dir, 'untimed.log'), [
    `(${A}): PREPARE:`, `(${A}): select 1`, `(${A}): EXECUTE:`, `(${A}): FETCH NEXT:`, `(${A}): \tCOLUMN=1`,
    `(${A}): FETCH NEXT:`, `(${A}): *** DBI_FETCHEND *** `]);
  const html = path.join(dir, 'untimed.html');
  const r = qxtrace('report', log, '-o', html);
  assert.strictEqual(r.code, 0, r.stderr);
  const page = await openPage(html);
  try {
    assert.strictEqual(await page.evaluate(`document.querySelector('#fig-untimed b').innerText`), '4');
    // No time is shown as none, never as 0.000.
    assert.strictEqual(await page.evaluate(`document.querySelector('#fig-driver b').innerText`), '-');
    for (const table of ['statements-table', 'kinds-table']) {
      const totals = await page.evaluate(`Array.from(document.querySelectorAll('#${table} tbody tr'))
        .map((tr) => tr.cells[3].innerText)`);
      assert.ok(totals.length > 0 && totals.every((t) => t === ''), `${table}: ${JSON.stringify(totals)}`);
    }
    const bars = await page.evaluate(`Array.from(document.querySelectorAll('#timeline-svg rect.bar'))
      .map((b) => [+b.dataset.startUs, +b.dataset.endUs])`);
    assert.deepStrictEqual(bars, [[0, 1], [1, 2], [2, 3], [3, 4]]);
    // Their microsecond on the drawing is no time of theirs.
    const tips = await page.evaluate(`Array.from(document.querySelectorAll('#timeline-svg rect.bar title'))
      .map((t) => t.textContent)`);
    assert.deepStrictEqual(tips.map((t) => t.replace(/^.* — /, '')), Array(4).fill('no time shown'));
    assert.match(await page.evaluate(`document.querySelector('#timeline-svg g.lane > title').textContent`),
      /4 requests, no driver time shown/);
    assert.strictEqual(await page.evaluate(`document.querySelector('#histogram-svg')`), null);
    assert.match(await page.evaluate(`document.querySelector('#histogram').innerText`), /No request shows a driver time/);
    noProblems(page);
  } finally {
    await page.close();
  }
});

test('a log with the time of day: the lanes follow the clock from its first request', async () => {
  const at = (s) => `[2026-12-25T01:47:${s}Z]`;
  const log = writeLog(path.join(dir, 'clock.log'), [
    ...banner('12/25/2026', '01:47'),
    `(${A}): ${at('10.000000')} CONNECT TO TRACE ODBC:`,
    `(${A}): DBPARM=ConnectString='Driver=SQLite3' (1.000 MS / 1.000 MS)`,
    `(${B}): ${at('11.000000')} CONNECT TO TRACE ODBC:`,
    `(${B}): DBPARM=ConnectString='Driver=SQLite3' (2.000 MS / 2.000 MS)`,
    `(${A}): ${at('12.000000')} PREPARE:`,
    `(${A}): select 1 (0.500 MS / 1.500 MS)`,
    `(${B}): ${at('14.000000')} PREPARE:`,
    `(${B}): select * from gone (0.042 MS / 2.042 MS)`,
    `(${B}): *** ERROR -1 ***(rc 1) : [SQLite]no such table: gone (1)`,
  ]);
  const html = path.join(dir, 'clock.html');
  const r = qxtrace('report', log, '-o', html);
  assert.strictEqual(r.code, 0, r.stderr);
  const page = await openPage(html);
  try {
    assert.match(await page.evaluate(`document.querySelector('#timeline-clock').innerText`),
      /0 on its scale is 2026-12-25T01:47:10\.000000Z/);
    const lanes = await page.evaluate(`Array.from(document.querySelectorAll('#timeline-svg g.lane')).map((g) => {
      const bg = g.querySelector('.lane-bg').getBBox();
      return { plot: [bg.x, bg.width], title: g.querySelector('title').textContent,
               bars: Array.from(g.querySelectorAll('rect.bar')).map((b) => [b.getBBox().x, +b.dataset.startUs]) };
    })`);
    // One clock for both lanes: 10 s is 0, the last request ends at 14.000042 s.
    const origin = Date.UTC(2026, 11, 25, 1, 47, 10) * 1000;
    const span = 4000042;
    const [plotX, plotW] = lanes[0].plot;
    assert.deepStrictEqual(lanes.map((l) => l.bars.map((b) => b[1] - origin)), [[0, 2000000], [1000000, 4000000]]);
    for (const lane of lanes) {
      for (const [x, start] of lane.bars) assert.ok(Math.abs(x - (plotX + (start - origin) / span * plotW)) < 0.05);
    }
    // A lane's figures are its requests', not its place on the clock.
    assert.match(lanes[0].title, /2 requests, 1\.500 ms driver time/);
    assert.match(lanes[1].title, /2 requests, 2\.042 ms driver time, 1 errors/);
    assert.deepStrictEqual(await page.evaluate(`Array.from(document.querySelectorAll('#timeline-svg .axis text'))
      .map((t) => t.textContent)`), ['0 ms', '1 s', '2 s', '3 s', '4 s']);
    noProblems(page);
  } finally {
    await page.close();
  }
});

test('a process with the time of day after one without it on the same connection', async () => {
  // The first session lies on cumulative time near 0, the second on the
  // clock: the years between are not drawn, and neither squeezes the other.
  const lines = [...banner('12/24/2026', '03:11')];
  let total = 0;
  for (let i = 0; i < 3000; i++) lines.push(`(${A}): FETCH NEXT: (0.010 MS / ${((total += 10) / 1000).toFixed(3)} MS)`);
  lines.push(...banner('12/25/2026', '01:47'));
  total = 0;
  const t0 = Date.UTC(2026, 11, 25, 1, 47, 12) * 1000;
  for (let i = 0; i < 3000; i++) {
    const us = t0 + 100 * i;
    const stamp = new Date(Math.floor(us / 1000)).toISOString().replace(/\.(\d{3})Z$/, `.$1${String(us % 1000).padStart(3, '0')}Z`);
    lines.push(`(${A}): [${stamp}] FETCH NEXT: (0.010 MS / ${((total += 10) / 1000).toFixed(3)} MS)`);
  }
  const log = writeLog(path.join(dir, 'mixed.log'), lines);
  const html = path.join(dir, 'mixed.html');
  const r = qxtrace('report', log, '-o', html);
  assert.strictEqual(r.code, 0, r.stderr);
  const page = await openPage(html);
  try {
    const bars = await page.evaluate(`Array.from(document.querySelectorAll('#timeline-svg rect.bar'))
      .map((b) => [+b.dataset.requests, +b.dataset.startUs, b.getBBox().width])`);
    assert.strictEqual(bars.reduce((n, b) => n + b[0], 0), 6000, 'every request in some bar');
    assert.deepStrictEqual(bars[0].slice(0, 2), [3000, 0], 'the first session: one bar at the lane\'s start');
    const clocked = bars.slice(1);
    assert.ok(clocked.every((b) => b[1] >= t0), 'the rest on the clock');
    assert.ok(clocked.length >= 100 && clocked.every((b) => b[2] < 20),
      `the second session keeps its detail (${clocked.length} bars, the widest ${Math.max(...clocked.map((b) => b[2]))})`);
    noProblems(page);
  } finally {
    await page.close();
  }
});
