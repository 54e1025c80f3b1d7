// Serves the page's file set on 127.0.0.1 and drives Debian's chromium through playwright-core.
'use strict';

const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { chromium } = require('playwright-core');

const root = path.resolve(__dirname, '..', '..');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
  '.jpg': 'image/jpeg',
  '.woff2': 'font/woff2'
};

// The complete file set: the build's copy when CTest names it, else one assembled for this process.
function staticDir() {
  if (process.env.TAVRIN_STATIC) return process.env.TAVRIN_STATIC;
  const dir = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tavrin-page-')), 'static');
  execFileSync(path.join(root, 'scripts', 'page-assets'), ['static', dir], { stdio: 'inherit' });
  process.on('exit', () => fs.rmSync(path.dirname(dir), { recursive: true, force: true }));
  return dir;
}

// What the community site's map page does once it has loaded: it tells the page that holds its frame that it
// is there.
const MAP_HERE = '<script>addEventListener("load", () => parent.postMessage({ tavrin: "map" }, "*"))</script>';

// What the launcher's page server puts into the head of index.html (ui::kHostMark).
const HOST_MARK = '<meta name="tavrin-host" content="launcher">';

// The file set at "/", and below "/launcher/" as the launcher serves it, index.html with its host mark;
// pages holds more documents at "/" by name.
function serve(dir, pages) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let rel = decodeURIComponent(url.pathname).replace(/^\/+/, '');
    if (Object.prototype.hasOwnProperty.call(pages, rel)) {
      res.writeHead(200, { 'Content-Type': TYPES['.html'] });
      res.end(pages[rel]);
      return;
    }
    const launcher = rel.startsWith('launcher/');
    if (launcher) rel = rel.slice('launcher/'.length);
    const file = path.resolve(dir, rel || 'index.html');
    if (!file.startsWith(path.resolve(dir) + path.sep)) { res.writeHead(404); res.end(); return; }
    fs.readFile(file, (err, data) => {
      if (err) { res.writeHead(404); res.end(); return; }
      if (launcher && path.basename(file) === 'index.html') data = data.toString().replace('<head>', '<head>\n' + HOST_MARK);
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
      res.end(data);
    });
  });
  return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Starts the file server and a fresh chromium; returns { base, browser, open(query, opts), close() }.
// opts.pages: more documents to serve beside the page, by name (a benchmark's baseline).
async function start(opts) {
  const server = await serve(staticDir(), (opts && opts.pages) || {});
  const base = 'http://127.0.0.1:' + server.address().port + '/';
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrin-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.TAVRIN_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: FLAGS,
    viewport: { width: 1000, height: 660 },
    timezoneId: 'Europe/Moscow',
    locale: 'ru-RU'
  });
  // A fresh page at the given query (opts.launcher: served as the launcher serves it); the page's errors
  // fail the test that reads them.
  async function open(query, opts) {
    const o = opts || {};
    const page = await context.newPage();
    if (o.viewport) await page.setViewportSize(o.viewport);
    page.errors = [];
    page.on('pageerror', e => page.errors.push(e));
    if (o.init) await page.addInitScript(o.init);
    if (o.clock) await page.clock.install({ time: o.clock });
    await page.goto(base + (o.launcher ? 'launcher/' : '') + 'index.html' + (query ? '?' + query : ''));
    if (o.wait !== false) await page.waitForFunction(() => window.__tavrin_page && window.__tavrin_page.state.info);
    return page;
  }
  async function close() {
    await context.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  // The community site's map page, standing in on its own origin with a document of its own.
  function standInMap() {
    return context.route('https://tavrin.plus/**', route => route.fulfill({
      contentType: 'text/html', body: '<!DOCTYPE html><html lang="en"><title>Map</title><main><h1>Map</h1></main>' + MAP_HERE + '</html>'
    }));
  }
  return { base, context, open, close, standInMap };
}

// An init script for open(): the page starts with empty local storage (the terminal closed, its default
// height), whatever an earlier page of the shared browser left there.
function freshStorage() {
  if (window.top === window) localStorage.clear();
}

// A browser with the map's stand-in for the tests of one file, started before the first and closed after
// the last; its open() starts every page with empty storage.
function freshBrowser(test) {
  let h = null;
  test.before(async () => {
    h = await start();
    await h.standInMap();
  });
  test.after(async () => { await h.close(); });
  return { open: (query, opts) => h.open(query, Object.assign({ init: freshStorage }, opts)) };
}

// The page's views in the rail's order.
const VIEWS = ['play', 'modpack', 'server', 'map', 'chat', 'settings', 'help'];

// Waits until the Play view's phase is one of those given.
const phase = (page, ...want) => page.waitForFunction(w => w.includes(window.__tavrin_page.state.phase), want);
// Shows a view.
const showView = (page, v) => page.evaluate(v => window.__tavrin_page.setView(v), v);

module.exports = { start, root, freshStorage, freshBrowser, VIEWS, phase, showView, MAP_HERE };
