// Checks a file against the Trace Event Format that chrome://tracing and
// Perfetto's UI open: the JSON object form with "traceEvents", every event's
// fields with their types, the metadata events that name processes and
// threads, and slices of one thread that nest or follow one another (the
// viewers mis-draw slices that overlap without nesting).
//
//   node chrome-trace.js FILE   prints each track with its slice count, exits 1 on a fault
'use strict';
const fs = require('fs');
const assert = require('assert');

const PHASES = new Set(['B', 'E', 'X', 'i', 'I', 'C', 'M', 'b', 'e', 'n', 's', 't', 'f', 'P', 'O', 'N', 'D']);
const METADATA = new Set(['process_name', 'process_labels', 'process_sort_index', 'thread_name', 'thread_sort_index']);

function checkEvent(e, i) {
  const at = `event ${i} (${JSON.stringify(e).slice(0, 120)})`;
  assert.ok(e && typeof e === 'object' && !Array.isArray(e), `${at}: an object`);
  assert.strictEqual(typeof e.name, 'string', `${at}: name is a text`);
  assert.ok(PHASES.has(e.ph), `${at}: ph is a known phase`);
  assert.ok(Number.isInteger(e.pid) && e.pid >= 0, `${at}: pid is an integer`);
  assert.ok(Number.isInteger(e.tid) && e.tid >= 0, `${at}: tid is an integer`);
  if (e.cat !== undefined) assert.strictEqual(typeof e.cat, 'string', `${at}: cat is a text`);
  if (e.args !== undefined) assert.ok(e.args && typeof e.args === 'object' && !Array.isArray(e.args), `${at}: args is an object`);
  if (e.ph === 'M') {
    assert.ok(METADATA.has(e.name), `${at}: a known metadata name`);
    if (e.name.endsWith('_name')) assert.strictEqual(typeof e.args.name, 'string', `${at}: args.name is a text`);
    if (e.name.endsWith('_sort_index')) assert.ok(Number.isInteger(e.args.sort_index), `${at}: args.sort_index is an integer`);
    return;
  }
  assert.ok(typeof e.ts === 'number' && Number.isFinite(e.ts) && e.ts >= 0, `${at}: ts is a number of microseconds`);
  if (e.ph === 'X') assert.ok(typeof e.dur === 'number' && Number.isFinite(e.dur) && e.dur >= 0, `${at}: dur is a number of microseconds`);
  if (e.ph === 'i' || e.ph === 'I') assert.ok(e.s === undefined || ['g', 'p', 't'].includes(e.s), `${at}: s is g, p or t`);
}

// Gives { doc, processes: {pid: name}, tracks: [{pid, tid, name, slices, instants}] }.
function checkChromeTrace(file) {
  const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.ok(doc && typeof doc === 'object' && Array.isArray(doc.traceEvents), 'the JSON object form with a traceEvents array');
  if (doc.displayTimeUnit !== undefined) assert.ok(['ms', 'ns'].includes(doc.displayTimeUnit), 'displayTimeUnit is ms or ns');
  const processes = {};
  const tracks = new Map();
  const track = (pid, tid) => {
    const key = `${pid}/${tid}`;
    if (!tracks.has(key)) tracks.set(key, { pid, tid, name: undefined, slices: [], instants: [] });
    return tracks.get(key);
  };
  doc.traceEvents.forEach((e, i) => {
    checkEvent(e, i);
    if (e.ph === 'M' && e.name === 'process_name') processes[e.pid] = e.args.name;
    else if (e.ph === 'M' && e.name === 'thread_name') track(e.pid, e.tid).name = e.args.name;
    else if (e.ph === 'X') track(e.pid, e.tid).slices.push(e);
    else if (e.ph === 'i' || e.ph === 'I') track(e.pid, e.tid).instants.push(e);
  });
  for (const t of tracks.values()) {
    assert.ok(processes[t.pid] !== undefined, `track ${t.pid}/${t.tid}: its process is named`);
    assert.ok(t.name !== undefined, `track ${t.pid}/${t.tid}: it is named`);
    // Slices sorted by start must nest or follow one another.
    const sorted = [...t.slices].sort((a, b) => a.ts - b.ts || b.dur - a.dur);
    const open = [];
    for (const s of sorted) {
      while (open.length && open[open.length - 1].ts + open[open.length - 1].dur <= s.ts) open.pop();
      if (open.length) {
        const parent = open[open.length - 1];
        assert.ok(s.ts + s.dur <= parent.ts + parent.dur,
          `track ${t.name}: slice "${s.name}" at ${s.ts} overlaps "${parent.name}" at ${parent.ts} without nesting`);
      }
      open.push(s);
    }
  }
  return { doc, processes, tracks: [...tracks.values()] };
}

module.exports = { checkChromeTrace };

if (require.main === module) {
  try {
    const { processes, tracks } = checkChromeTrace(process.argv[2]);
    for (const t of tracks) console.log(`${processes[t.pid]} / ${t.name}: ${t.slices.length} slices`);
  } catch (e) {
    console.error(`trace event check failed: ${e.message}`);
    process.exit(1);
  }
}
