// What every export and the report do with an output they cannot write or
// a log they cannot read: one clear line, a non-zero exit, and no file
// left behind that could pass for a complete one.
'use strict';
const test = require('node:test');
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const { QXTRACE, outDir, qxtrace, shopLog } = require('./fixtures.js');

const dir = outDir('outputs');
const log = shopLog(path.join(dir, 'shop.log'));
const logBytes = fs.readFileSync(log);
const locked = path.join(dir, 'locked');
fs.mkdirSync(locked);
fs.chmodSync(locked, 0o555);
const folder = path.join(dir, 'a-folder');
fs.mkdirSync(folder);
const asRoot = process.getuid && process.getuid() === 0;

const empty = path.join(dir, 'empty.log');
fs.writeFileSync(empty, '');
const binary = path.join(dir, 'binary.log');
fs.writeFileSync(binary, Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 131 + 7) % 256)));

const commands = [['export', '--to', 'chrome'], ['export', '--to', 'otlp'], ['report']];
const cases = [
  // [what, output, logs, exit code, message]
  ['a folder that does not exist', path.join(dir, 'no', 'such', 'out'), [log], 2, /cannot write .*no folder/],
  ['a folder as the output', folder, [log], 2, /cannot write .*folder/],
  ['a missing log', path.join(dir, 'out-missing'), [path.join(dir, 'missing.log')], 1, /missing\.log/],
  ['a folder as a log', path.join(dir, 'out-folder'), [folder], 1, /a-folder/],
  ['an empty log', path.join(dir, 'out-empty'), [log, empty], 1, /empty\.log/],
  ['a binary file as a log', path.join(dir, 'out-binary'), [binary], 1, /binary\.log/],
];
const linked = path.join(dir, 'linked.log');
fs.symlinkSync(path.basename(log), linked);
cases.push(['the log itself', log, [log], 2, /shop\.log is the log/],
  ['a link to the log', linked, [log], 2, /is the log/]);
if (!asRoot) cases.push(['a folder that cannot be written', path.join(locked, 'out'), [log], 2, /cannot write/]);

for (const cmd of commands) {
  test(`${cmd.join(' ')}: outputs and logs that fail`, () => {
    for (const [what, out, logs, code, message] of cases) {
      const folder = path.dirname(out);
      const before = fs.existsSync(folder) ? fs.readdirSync(folder).sort() : null;
      const r = qxtrace(...cmd, ...logs, '-o', out);
      assert.strictEqual(r.code, code, `${what}: exit code (${r.stderr})`);
      assert.match(r.stderr, message, what);
      assert.strictEqual(r.stderr.trim().split('\n').length, 1, `${what}: one line`);
      assert.deepStrictEqual(fs.existsSync(folder) ? fs.readdirSync(folder).sort() : null, before,
        `${what}: nothing left behind`);
      assert.strictEqual(fs.readFileSync(log).equals(logBytes), true, `${what}: the log as it was`);
    }
  });
}

test('a failed export leaves an earlier complete output as it was', () => {
  const out = path.join(dir, 'kept.json');
  fs.writeFileSync(out, 'the earlier export');
  const r = qxtrace('export', '--to', 'otlp', path.join(dir, 'missing.log'), '-o', out);
  assert.notStrictEqual(r.code, 0);
  assert.strictEqual(fs.readFileSync(out, 'utf8'), 'the earlier export');
});

// A link is followed and stays a link; a pipe or a device (a FIFO here, as
// /dev/stdout would be) is written as it is, never replaced by a file.
for (const cmd of commands) {
  test(`${cmd.join(' ')}: through a link, and into a pipe`, () => {
    const name = cmd.join('-');
    const real = path.join(dir, `${name}.real`);
    const link = path.join(dir, `${name}.link`);
    fs.symlinkSync(path.basename(real), link);
    let r = qxtrace(...cmd, log, '-o', link);
    assert.strictEqual(r.code, 0, r.stderr);
    assert.ok(fs.lstatSync(link).isSymbolicLink(), 'the link stays');
    assert.ok(fs.statSync(real).size > 1000, 'the file it names is written');

    const fifo = path.join(dir, `${name}.fifo`);
    const got = path.join(dir, `${name}.got`);
    r = spawnSync('sh', ['-c', 'mkfifo "$1" && { cat "$1" > "$2" & shift 2; "$@"; code=$?; wait; exit $code; }',
      'sh', fifo, got, QXTRACE, ...cmd, log, '-o', fifo], { encoding: 'utf8', timeout: 60000 });
    assert.strictEqual(r.status, 0, r.stderr);
    assert.ok(fs.lstatSync(fifo).isFIFO(), 'the pipe stays a pipe');
    assert.deepStrictEqual(fs.readFileSync(got), fs.readFileSync(real), 'what went through it is the whole output');
  });
}
