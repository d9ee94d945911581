// A small driver of headless Chromium over the DevTools protocol, spoken on
// the pipe that --remote-debugging-pipe opens (file descriptors 3 and 4,
// messages ended by a NUL byte). It needs no package: the checks read the page
// as the browser rendered it, see every script error and console error, and
// every request the page makes besides its own file.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { pathToFileURL } = require('url');

function chromiumPath() {
  if (process.env.QX_CHROMIUM) return process.env.QX_CHROMIUM;
  for (const p of ['/usr/bin/chromium', '/usr/bin/chromium-browser', '/usr/bin/google-chrome']) {
    if (fs.existsSync(p)) return p;
  }
  throw new Error('no Chromium found (install Debian\'s chromium, or set QX_CHROMIUM)');
}

class Browser {
  constructor(width, height) {
    this.profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qx-chromium-'));
    this.proc = spawn(chromiumPath(), [
      '--headless', '--no-sandbox', '--disable-gpu', '--remote-debugging-pipe',
      '--no-first-run', '--no-default-browser-check', '--disable-extensions',
      '--disable-background-networking', '--disable-sync', '--disable-component-update',
      `--user-data-dir=${this.profile}`, `--window-size=${width},${height}`, 'about:blank',
    ], { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
    this.stderr = '';
    this.proc.stderr.on('data', (d) => { this.stderr += d; });
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
    let buf = Buffer.alloc(0);
    this.proc.stdio[4].on('data', (chunk) => {
      buf = Buffer.concat([buf, chunk]);
      let end;
      while ((end = buf.indexOf(0)) >= 0) {
        const msg = JSON.parse(buf.subarray(0, end).toString('utf8'));
        buf = buf.subarray(end + 1);
        if (msg.id && this.pending.has(msg.id)) {
          const { resolve, reject, method } = this.pending.get(msg.id);
          this.pending.delete(msg.id);
          if (msg.error) reject(new Error(`${method}: ${msg.error.message}`));
          else resolve(msg.result);
        } else if (msg.method) {
          for (const l of this.listeners) l(msg);
        }
      }
    });
    this.exited = new Promise((resolve) => this.proc.on('exit', resolve));
    this.proc.on('exit', () => {
      for (const { reject, method } of this.pending.values()) {
        reject(new Error(`${method}: Chromium exited\n${this.stderr}`));
      }
      this.pending.clear();
    });
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    const msg = { id, method, params };
    if (sessionId) msg.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.proc.stdio[3].write(JSON.stringify(msg) + '\0');
    });
  }

  on(fn) { this.listeners.push(fn); }

  async close() {
    try { await this.send('Browser.close'); } catch (e) { /* already gone */ }
    const timer = setTimeout(() => this.proc.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(timer);
    fs.rmSync(this.profile, { recursive: true, force: true });
  }
}

// Opens a local file and waits until it has loaded. The result gathers what
// went wrong while it loaded: script exceptions, console errors, log errors and
// any request that was not for the file itself.
async function openPage(file, { width = 1280, height = 900 } = {}) {
  const browser = new Browser(width, height);
  const url = pathToFileURL(path.resolve(file)).href;
  const problems = { exceptions: [], consoleErrors: [], logErrors: [], requests: [] };
  const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
  const call = (method, params) => browser.send(method, params, sessionId);
  let loaded;
  const loadedPromise = new Promise((resolve) => { loaded = resolve; });
  browser.on((msg) => {
    if (msg.sessionId !== sessionId) return;
    const p = msg.params || {};
    switch (msg.method) {
      case 'Runtime.exceptionThrown': {
        const d = p.exceptionDetails || {};
        problems.exceptions.push((d.exception && d.exception.description) || d.text);
        break;
      }
      case 'Runtime.consoleAPICalled':
        if (p.type === 'error' || p.type === 'assert') {
          problems.consoleErrors.push(p.args.map((a) => a.value ?? a.description).join(' '));
        }
        break;
      case 'Log.entryAdded':
        if (p.entry.level === 'error') problems.logErrors.push(`${p.entry.text} ${p.entry.url || ''}`);
        break;
      case 'Network.requestWillBeSent':
        if (p.request.url !== url && !p.request.url.startsWith('data:')) problems.requests.push(p.request.url);
        break;
      case 'Page.loadEventFired':
        loaded();
        break;
      default:
    }
  });
  await call('Runtime.enable');
  await call('Log.enable');
  await call('Network.enable');
  await call('Page.enable');
  await call('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
  await call('Page.navigate', { url });
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error('the page did not load in 30 s')), 30000);
  });
  try {
    await Promise.race([loadedPromise, timeout]);
  } finally {
    clearTimeout(timer);
  }

  return {
    problems,
    // Runs an expression in the page and gives back its value (JSON-able).
    async evaluate(expression) {
      const r = await call('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
      if (r.exceptionDetails) {
        const d = r.exceptionDetails;
        throw new Error(`in the page: ${(d.exception && d.exception.description) || d.text}`);
      }
      return r.result.value;
    },
    // A picture of the whole page, not only the window.
    async screenshot(out) {
      const { cssContentSize } = await call('Page.getLayoutMetrics');
      const w = Math.ceil(Math.max(width, cssContentSize.width));
      const h = Math.ceil(Math.min(cssContentSize.height, 16000));
      const r = await call('Page.captureScreenshot', {
        format: 'png', captureBeyondViewport: true, clip: { x: 0, y: 0, width: w, height: h, scale: 1 },
      });
      fs.writeFileSync(out, Buffer.from(r.data, 'base64'));
    },
    async click(selector) {
      await this.evaluate(`document.querySelector(${JSON.stringify(selector)}).click()`);
    },
    close: () => browser.close(),
  };
}

module.exports = { openPage };
