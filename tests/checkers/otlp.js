// Reads an OTLP/JSON trace export through OpenTelemetry's own generated
// message definitions, the way a Collector's OTLP JSON file receiver takes
// it: a JSON Lines file, each line one ExportTraceServiceRequest. Gives back
// every span.
//
// OTLP/JSON differs from the protobuf JSON mapping in a few places, which are
// checked here first: trace and span ids are hex (the generated types take them
// as bytes), enums are integers, 64-bit integers are decimal strings, and the
// field names are lowerCamelCase. After decoding, the message is encoded,
// decoded again and compared with the file, so that a misspelt or unknown
// field (which fromObject would drop without a word) is caught too.
//
//   node otlp.js FILE      prints every span as one JSON line, exits 1 on a fault
'use strict';
const fs = require('fs');
const assert = require('assert');
const root = require('@opentelemetry/otlp-transformer/build/src/generated/root.js');

const Request = root.opentelemetry.proto.collector.trace.v1.ExportTraceServiceRequest;

const HEX = /^[0-9a-f]+$/;
const DECIMAL = /^(0|[1-9][0-9]*)$/;

function checkId(value, bytes, what) {
  assert.strictEqual(typeof value, 'string', `${what} is a hex text`);
  assert.ok(HEX.test(value) && value.length === 2 * bytes, `${what} ${value}: ${2 * bytes} lower-case hex digits`);
  assert.ok(/[^0]/.test(value), `${what} is not all zero`);
}

// The file's JSON, with every id turned into bytes for the generated types.
function toMessageInput(doc) {
  const input = JSON.parse(JSON.stringify(doc));
  for (const rs of input.resourceSpans || []) {
    for (const ss of rs.scopeSpans || []) {
      for (const span of ss.spans || []) {
        checkId(span.traceId, 16, 'traceId');
        checkId(span.spanId, 8, 'spanId');
        span.traceId = Buffer.from(span.traceId, 'hex');
        span.spanId = Buffer.from(span.spanId, 'hex');
        if (span.parentSpanId !== undefined && span.parentSpanId !== '') {
          checkId(span.parentSpanId, 8, 'parentSpanId');
          span.parentSpanId = Buffer.from(span.parentSpanId, 'hex');
        }
        for (const key of ['startTimeUnixNano', 'endTimeUnixNano']) {
          assert.ok(typeof span[key] === 'string' && DECIMAL.test(span[key]), `${key} is a decimal text: ${span[key]}`);
        }
        assert.ok(Number.isInteger(span.kind), `span kind is an integer: ${span.kind}`);
        if (span.status && span.status.code !== undefined) {
          assert.ok(Number.isInteger(span.status.code), `status code is an integer: ${span.status.code}`);
        }
      }
    }
  }
  return input;
}

// The decoded message in OTLP/JSON's own form, to compare with the file.
function toOtlpJson(message) {
  const obj = Request.toObject(message, { longs: String, enums: Number, bytes: Array, defaults: false });
  return JSON.parse(JSON.stringify(obj, (key, value) => {
    if ((key === 'traceId' || key === 'spanId' || key === 'parentSpanId') && Array.isArray(value)) {
      return Buffer.from(value).toString('hex');
    }
    return value;
  }));
}

// Drops what protobuf cannot tell from absent (empty lists and texts, zeros),
// so that the comparison sees only what a receiver would read.
function withoutDefaults(value) {
  if (Array.isArray(value)) return value.map(withoutDefaults);
  if (value && typeof value === 'object') {
    const out = {};
    for (const [k, v] of Object.entries(value)) {
      if (v === '' || v === 0 || v === '0' || v === false || (Array.isArray(v) && v.length === 0)) continue;
      const w = withoutDefaults(v);
      if (w && typeof w === 'object' && !Array.isArray(w) && Object.keys(w).length === 0 && k !== 'value') continue;
      out[k] = w;
    }
    return out;
  }
  return value;
}

function attributeValue(v) {
  if (v.stringValue !== undefined) return v.stringValue;
  if (v.intValue !== undefined) return Number(v.intValue);
  if (v.doubleValue !== undefined) return v.doubleValue;
  if (v.boolValue !== undefined) return v.boolValue;
  if (v.arrayValue !== undefined) return (v.arrayValue.values || []).map(attributeValue);
  return null;
}

function attributeMap(list) {
  const out = {};
  for (const a of list || []) {
    assert.ok(!(a.key in out), `attribute ${a.key} given once`);
    out[a.key] = attributeValue(a.value || {});
  }
  return out;
}

// Decodes one line: one request.
function decodeLine(text, resources, spans) {
  const doc = JSON.parse(text);
  const input = toMessageInput(doc);
  const message = Request.fromObject(input);
  const err = Request.verify(message);
  assert.strictEqual(err, null, `the message verifies: ${err}`);
  const decoded = Request.decode(Request.encode(message).finish());
  assert.deepStrictEqual(withoutDefaults(toOtlpJson(decoded)), withoutDefaults(doc),
    'the line reads back unchanged through the OTLP messages (no unknown or misspelt field)');

  for (const rs of toOtlpJson(decoded).resourceSpans || []) {
    const resource = attributeMap(rs.resource && rs.resource.attributes);
    resources.push(resource);
    for (const ss of rs.scopeSpans || []) {
      for (const s of ss.spans || []) {
        spans.push({
          resource,
          scope: ss.scope ? ss.scope.name : undefined,
          traceId: s.traceId,
          spanId: s.spanId,
          parentSpanId: s.parentSpanId || '',
          name: s.name,
          kind: s.kind || 0,
          start: BigInt(s.startTimeUnixNano),
          end: BigInt(s.endTimeUnixNano),
          status: { code: (s.status && s.status.code) || 0, message: (s.status && s.status.message) || '' },
          attributes: attributeMap(s.attributes),
        });
      }
    }
  }
}

// Decodes FILE; throws on the first fault. Gives the resources (one per
// line) and every span with its attributes as plain values and its times
// as BigInt, and the length of the longest line.
function decodeOtlpFile(file) {
  const text = fs.readFileSync(file, 'utf8');
  assert.ok(text === '' || text.endsWith('\n'), 'every line ends with a line end');
  const resources = [];
  const spans = [];
  let longest = 0;
  text.split('\n').slice(0, -1).forEach((line, i) => {
    longest = Math.max(longest, Buffer.byteLength(line));
    try {
      decodeLine(line, resources, spans);
    } catch (e) {
      e.message = `line ${i + 1}: ${e.message}`;
      throw e;
    }
  });
  return { resources, spans, longest };
}

module.exports = { decodeOtlpFile };

if (require.main === module) {
  try {
    const { spans } = decodeOtlpFile(process.argv[2]);
    for (const s of spans) {
      console.log(JSON.stringify({ ...s, resource: undefined, start: String(s.start), end: String(s.end) }));
    }
    console.log(`${spans.length} spans decoded`);
  } catch (e) {
    console.error(`otlp check failed: ${e.message}`);
    process.exit(1);
  }
}
