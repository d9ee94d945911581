// What the export tests share: the qxtrace program under test (QXTRACE),
// where their files go (QX_TEST_OUT, kept for a look after the run), and
// small trace logs written as the module writes them (UTF-16 LE with its
// byte-order mark, every line begun by "\r\n").
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const QXTRACE = process.env.QXTRACE || 'qxtrace';

function outDir(name) {
  const base = process.env.QX_TEST_OUT || fs.mkdtempSync(path.join(os.tmpdir(), 'qxtrace-'));
  const dir = path.join(base, name);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

// `lines` as the module writes them: each one begun by "\r\n".
function writeLog(file, lines, { bom = true } = {}) {
  const text = lines.map((l) => `\r\n${l}`).join('');
  fs.writeFileSync(file, Buffer.concat([Buffer.from(bom ? [0xff, 0xfe] : []), Buffer.from(text, 'utf16le')]));
  return file;
}

function banner(date, time) {
  const rule = `/*${'-'.repeat(51)}*/`;
  return [rule, `/*                 ${date}  ${time}`.padEnd(53) + '*/', rule];
}

function qxtrace(...args) {
  const r = spawnSync(QXTRACE, args, { encoding: 'utf8' });
  if (r.error) throw r.error;
  return { code: r.status, stdout: r.stdout, stderr: r.stderr };
}

// Two connections interleaved on one log, a failure, a statement whose text
// holds markup and a line break, and a second process that got the same
// block address (a second session of the first connection).
const A = '00000000000A0001';
const B = '00000000000B0002';
const SCRIPT_TEXT = `select '<script>document.title="pwned"</script>' as x,\n  'two &amp; lines' as y`;
function shopLog(file) {
  return writeLog(file, [
    ...banner('12/24/2026', '03:11'),
    `(${A}): CONNECT TO TRACE ODBC:`,
    `(${A}): LOGID=alice`,
    `(${A}): DBPARM=ConnectString='Driver=SQLite3;Database=shop.db;PWD=<******>' (1.500 MS / 1.500 MS)`,
    ...banner('12/24/2026', '03:12'),
    `(${B}): CONNECT TO TRACE ODBC:`,
    `(${B}): LOGID=bob`,
    `(${B}): DBPARM=ConnectString='Driver=SQLite3;Database=shop.db' (2.000 MS / 2.000 MS)`,
    `(${A}): PREPARE:`,
    `(${A}): select name from customer where id = 1 (0.250 MS / 1.750 MS)`,
    `(${A}): EXECUTE: (10.000 MS / 11.750 MS)`,
    `(${A}): FETCH NEXT: (0.100 MS / 11.850 MS)`,
    `(${A}): \tname=Ada`,
    `(${A}): FETCH NEXT: (0.050 MS / 11.900 MS)`,
    `(${A}): *** DBI_FETCHEND *** `,
    `(${B}): PREPARE:`,
    `(${B}): select * from invoices (0.042 MS / 2.042 MS)`,
    `(${B}): *** ERROR -1 ***(rc 1) : [SQLite]no such table: invoices (1)`,
    `(${B}): PREPARE:`,
    `(${B}): ${SCRIPT_TEXT.replace('\n', '\r\n')} (25.500 MS / 27.542 MS)`,
    `(${B}): COMMIT: (3.000 MS / 30.542 MS)`,
    `(${A}): DISCONNECT: (0.088 MS / 11.988 MS)`,
    `(${A}): SHUTDOWN DATABASE INTERFACE: (0.001 MS / 11.989 MS)`,
    ...banner('12/24/2026', '03:15'),
    `(${A}): CONNECT TO TRACE ODBC:`,
    `(${A}): LOGID=alice`,
    `(${A}): DBPARM=ConnectString='Driver=SQLite3;Database=shop.db;PWD=<******>' (1.000 MS / 1.000 MS)`,
    `(${A}): PREPARE:`,
    `(${A}): select name from customer where id = 2 (0.300 MS / 1.300 MS)`,
  ]);
}

module.exports = { QXTRACE, outDir, writeLog, banner, qxtrace, shopLog, A, B, SCRIPT_TEXT };
