// The relay's contract against real headless Chromium and a loopback HTTP server of the test's own.
// Run: node --test tools/webview2-standin/

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { once } from 'node:events';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const relayPath = fileURLToPath(new URL('relay.mjs', import.meta.url));
const hangMs = 500;

// One relay for the file (the last test restarts its Chromium); each test has its own connections,
// web view and site, and reads the state as changes since it began.
let relay;
let relayPort;
const relayDir = fs.mkdtempSync(path.join(os.tmpdir(), 'relay-test-'));
before(async () => {
  const portFile = path.join(relayDir, 'port');
  relay = spawn(process.execPath, [relayPath, '--port-file', portFile, '--hang-ms', String(hangMs)], { stdio: ['ignore', 'inherit', 'inherit'] });
  const watcher = fs.watch(relayDir);
  try {
    while (!fs.existsSync(portFile)) await once(watcher, 'change');
  } finally {
    watcher.close();
  }
  relayPort = Number(fs.readFileSync(portFile, 'utf8'));
});
after(async () => {
  if (relay.exitCode === null) {
    relay.kill('SIGTERM');
    await once(relay, 'exit');
  }
  fs.rmSync(relayDir, { recursive: true, force: true });
});

// A DLL-like client: requests answered by id, events queued for waitEvent.
class Client {
  static async connect(port) {
    const socket = net.connect(port, '127.0.0.1');
    await once(socket, 'connect');
    return new Client(socket);
  }

  constructor(socket) {
    this.socket = socket;
    this.nextId = 1;
    this.answers = new Map();
    this.events = [];
    this.waiters = [];
    let buffered = '';
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => {
      buffered += chunk;
      let end;
      while ((end = buffered.indexOf('\n')) >= 0) {
        const message = JSON.parse(buffered.slice(0, end));
        buffered = buffered.slice(end + 1);
        if (message.id !== undefined) {
          this.answers.get(message.id)(message);
          this.answers.delete(message.id);
        } else {
          this.events.push(message);
          this.waiters.forEach((wake) => wake());
        }
      }
    });
  }

  send(op, params = {}) {
    const id = this.nextId++;
    this.socket.write(`${JSON.stringify({ id, op, ...params })}\n`);
    return new Promise((resolve) => this.answers.set(id, resolve));
  }

  async call(op, params) {
    const answer = await this.send(op, params);
    assert.equal(answer.ok, true, `${op}: ${answer.error}`);
    return answer;
  }

  // The first queued event named `name` that matches `fields`, removed from the queue.
  async waitEvent(name, fields = {}) {
    for (;;) {
      const index = this.events.findIndex((e) => e.event === name && Object.entries(fields).every(([k, v]) => e[k] === v));
      if (index >= 0) return this.events.splice(index, 1)[0];
      await new Promise((resolve) => this.waiters.push(resolve));
      this.waiters = [];
    }
  }

  // Runs `script` in the page and returns its value.
  async evaluate(script) {
    return JSON.parse((await this.call('execute', { script })).json);
  }

  close() {
    this.socket.destroy();
  }
}

// The test's site: every request is recorded; pages are given by path.
async function startSite(t, pages) {
  const hits = [];
  const server = http.createServer((request, response) => {
    const { pathname } = new URL(request.url, 'http://x');
    hits.push(pathname);
    server.emit('hit', pathname);
    const page = pages[pathname];
    if (!page) {
      response.writeHead(404).end();
    } else if (page.redirect) {
      response.writeHead(302, { location: page.redirect }).end();
    } else {
      response.writeHead(200, page.headers ?? { 'content-type': 'text/html' }).end(page.body ?? '');
    }
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  t.after(() => server.close());
  const { port } = server.address();
  const served = async (p) => { while (!hits.includes(p)) await once(server, 'hit'); };
  return { hits, port, served, url: (p) => `http://127.0.0.1:${port}${p}`, otherSite: (p) => `http://localhost:${port}${p}` };
}

// A DLL client with its web view open, the test's connection, and the relay's state since then:
// counters as differences, lists as the entries added.
async function setUp(t, pages) {
  const site = await startSite(t, pages);
  const dll = await Client.connect(relayPort);
  const tester = await Client.connect(relayPort);
  t.after(() => { dll.close(); tester.close(); });
  const { version } = await dll.call('hello');
  assert.match(version, /^\d+\.\d+\.\d+\.\d+$/);
  const base = await tester.call('state');
  await dll.call('open', { width: 800, height: 600 });
  const state = async () => {
    const now = await tester.call('state');
    for (const [key, value] of Object.entries(base)) {
      if (Array.isArray(value)) now[key] = now[key].slice(value.length);
      else if (typeof value === 'number' && key !== 'pages') now[key] -= value;
    }
    return now;
  };
  const waitState = async (predicate) => {
    for (;;) {
      const now = await state();
      if (predicate(now)) return now;
      await new Promise((resolve) => setImmediate(resolve));
    }
  };
  return { site, dll, tester, state, waitState };
}

// Navigates the top frame to `url` and allows that request.
async function navigateAllowing(dll, url) {
  await dll.call('navigate', { url });
  const start = await dll.waitEvent('navigationStarting', { url, frame: 'top' });
  await dll.call('navigationDecision', { ask: start.ask, cancel: false });
  return start;
}

test('navigations are held until the DLL decides; a cancelled one never reaches the server', async (t) => {
  const { site, dll, state: changes, waitState } = await setUp(t, {
    '/start': { redirect: '/landing' },
    '/landing': { body: '<a id="link" href="/linked">link</a><iframe src="/child"></iframe>' },
    '/child': { body: 'child' },
    '/linked': { body: 'linked' },
    '/scripted': { body: 'scripted' },
    '/refused': { body: 'never served' },
  });
  const state0 = await waitState((s) => s.pages === 1); // exactly our page: Chromium's first tab is closed
  assert.match(state0.debuggerAddress, /^127\.0\.0\.1:\d+$/);

  await dll.call('navigate', { url: site.url('/refused') });
  const refused = await dll.waitEvent('navigationStarting', { url: site.url('/refused') });
  assert.deepEqual([refused.frame, refused.isRedirect, refused.userInitiated], ['top', false, false]);
  await dll.call('navigationDecision', { ask: refused.ask, cancel: true });
  assert.deepEqual(await dll.waitEvent('navigationCompleted', { navigationId: refused.navigationId }), { event: 'navigationCompleted', navigationId: refused.navigationId, success: false });
  const decidedTwice = await dll.send('navigationDecision', { ask: refused.ask, cancel: false });
  assert.equal(decidedTwice.ok, false, 'an ask is decided once');

  // A redirect is held again, as the same navigation; the redirect's target is not requested before that.
  const first = await navigateAllowing(dll, site.url('/start'));
  const redirect = await dll.waitEvent('navigationStarting', { url: site.url('/landing') });
  assert.deepEqual([redirect.isRedirect, redirect.navigationId], [true, first.navigationId]);
  assert.deepEqual(site.hits, ['/start'], 'the redirect target is requested only once allowed');
  await dll.call('navigationDecision', { ask: redirect.ask, cancel: false });
  const finishLanding = async (navigationId) => {
    const child = await dll.waitEvent('navigationStarting', { url: site.url('/child') });
    assert.equal(child.frame, 'child');
    await dll.call('navigationDecision', { ask: child.ask, cancel: true });
    assert.equal((await dll.waitEvent('navigationCompleted', { navigationId })).success, true);
    assert.equal(await dll.evaluate('location.href'), site.url('/landing'));
  };
  await finishLanding(first.navigationId);

  // userInitiated, as far as Chromium tells it, and the navigations Fetch cannot hold.
  const cases = [
    { script: 'document.getElementById("link").click()', url: site.url('/linked'), userInitiated: true },
    { script: `location.href = ${JSON.stringify(site.url('/scripted'))}`, url: site.url('/scripted'), userInitiated: false },
    { script: 'location.href = "about:blank"', url: 'about:blank', userInitiated: false, unheld: true },
  ];
  for (const c of cases) {
    if (!c.unheld) await finishLanding((await navigateAllowing(dll, site.url('/landing'))).navigationId);
    await dll.call('execute', { script: c.script });
    const start = await dll.waitEvent('navigationStarting', { url: c.url });
    assert.equal(start.userInitiated, c.userInitiated, c.script);
    await dll.call('navigationDecision', { ask: start.ask, cancel: true });
    await dll.waitEvent('navigationCompleted', { navigationId: start.navigationId });
  }
  // Chromium cannot hold an about:blank navigation: the cancel is recorded, the document changed anyway.
  const state = await changes();
  assert.deepEqual(state.unheldNavigations, [{ url: 'about:blank', frame: 'top', cancelled: true }]);
  assert.equal(await dll.evaluate('location.href'), 'about:blank');
  for (const p of ['/refused', '/child', '/linked', '/scripted']) assert.ok(!site.hits.includes(p), `${p} was cancelled yet requested`);
  const cancelled = new Set(state.navigations.filter((n) => n.cancelled).map((n) => n.url));
  assert.deepEqual([...cancelled], [...['/refused', '/child', '/linked', '/scripted'].map(site.url), 'about:blank']);
});

test('added scripts run before the page and in child frames, after the shim, and not once removed', async (t) => {
  const page = '<script>window.order = (window.order ?? []).concat("page:" + typeof chrome.webview.postMessage)</script><iframe src="/child"></iframe>';
  const { site, dll } = await setUp(t, { '/page': { body: page }, '/child': { body: '<script>window.order = (window.order ?? []).concat("child")</script>' } });
  const { identifier } = await dll.call('addScript', { source: 'window.order = ["added:" + typeof chrome.webview.postMessage]' });
  const load = async () => {
    await navigateAllowing(dll, site.url('/page'));
    const child = await dll.waitEvent('navigationStarting', { frame: 'child' });
    await dll.call('navigationDecision', { ask: child.ask, cancel: false });
    await dll.waitEvent('navigationCompleted');
    return dll.evaluate('[window.order, frames[0].order]');
  };
  assert.deepEqual(await load(), [['added:function', 'page:function'], ['added:function', 'child']]);
  await dll.call('removeScript', { identifier });
  assert.deepEqual(await load(), [['page:function'], ['child']]);
});

test('web messages: page to host with the sender\'s URL, host to top document, child frames not raised', async (t) => {
  const top = `<script>
    chrome.webview.addEventListener('message', (e) => chrome.webview.postMessage({ echo: e.data }));
    history.replaceState(null, '', '/claimed');
  </script><iframe src="OTHER"></iframe>`;
  const child = '<script>chrome.webview.postMessage("from the child")</script>';
  const pages = { '/child': { body: child } };
  const { site, dll, state, waitState } = await setUp(t, pages);
  pages['/top'] = { body: top.replace('OTHER', site.otherSite('/child')) };
  await navigateAllowing(dll, site.url('/top'));
  const childStart = await dll.waitEvent('navigationStarting', { frame: 'child' });
  await dll.call('navigationDecision', { ask: childStart.ask, cancel: false });
  await waitState((s) => s.frameMessages === 1); // the cross-site child runs in its own process

  await dll.call('post', { json: '{"n":[1,"two"]}' });
  assert.deepEqual(await dll.waitEvent('webMessage'), {
    event: 'webMessage', source: site.url('/claimed'), json: '{"echo":{"n":[1,"two"]}}', string: null,
  });
  await dll.call('execute', { script: 'chrome.webview.postMessage("plain")' });
  assert.deepEqual(await dll.waitEvent('webMessage'), { event: 'webMessage', source: site.url('/claimed'), json: '"plain"', string: 'plain' });
  assert.equal((await dll.send('post', { json: '{not json' })).ok, false);

  const refusals = {
    'chrome.webview.postMessage(() => 1)': 'DataCloneError',
    'chrome.webview.postMessage(undefined)': 'DataCloneError',
    'const o = {}; o.o = o; chrome.webview.postMessage(o)': 'TypeError',
    'chrome.webview.postMessage(1n)': 'TypeError',
  };
  for (const [script, name] of Object.entries(refusals)) {
    assert.equal(await dll.evaluate(`try { ${script}; "sent" } catch (e) { e.name }`), name, script);
  }
  assert.equal(await dll.evaluate('typeof window.__webview2StandinSend'), 'undefined', 'the page cannot reach the relay directly');
  assert.equal((await state()).frameMessages, 1);
  assert.equal(dll.events.filter((e) => e.event === 'webMessage').length, 0);
});

test('new windows and downloads wait for the DLL, and nothing loads or is saved', async (t) => {
  const { site, dll, state: changes, waitState } = await setUp(t, {
    '/page': { body: 'page' },
    '/refused-popup': { body: 'never' },
    '/popup': { body: 'popup' },
    '/file': { headers: { 'content-type': 'application/zip', 'content-disposition': 'attachment; filename="mods.zip"' }, body: 'PK' },
  });
  await navigateAllowing(dll, site.url('/page'));
  await dll.waitEvent('navigationCompleted');

  // window.open returns only once the host has decided (the opener's script waits, as in WebView2).
  const open = async (url, handled) => {
    const opened = dll.call('execute', { script: `window.open(${JSON.stringify(url)}) !== null` });
    const request = await dll.waitEvent('newWindow');
    assert.deepEqual([request.url, request.userInitiated], [url, false]);
    await dll.call('newWindowDecision', { ask: request.ask, handled });
    return JSON.parse((await opened).json);
  };
  assert.equal(await open(site.url('/refused-popup'), true), true);
  await waitState((s) => s.pages === 1);
  assert.equal(await open(site.url('/popup'), false), true);
  await waitState((s) => s.popupsOpened === 1 && s.pages === 2);
  await site.served('/popup');

  await dll.call('execute', { script: `location.href = ${JSON.stringify(site.url('/file'))}` });
  const start = await dll.waitEvent('navigationStarting', { url: site.url('/file') });
  await dll.call('navigationDecision', { ask: start.ask, cancel: false });
  const download = await dll.waitEvent('download');
  assert.deepEqual([download.url, download.mimeType, download.suggestedName], [site.url('/file'), 'application/zip', 'mods.zip']);
  await dll.call('downloadDecision', { ask: download.ask, cancel: false });
  const state = await changes();
  assert.equal(state.downloadsAllowed, 1);
  assert.ok(!site.hits.includes('/refused-popup'), 'a handled new window loaded its page');
});

test('permission asks: the original runs only when allowed, otherwise the page sees a denial', async (t) => {
  const { site, dll, state } = await setUp(t, { '/page': { body: 'page' } });
  await navigateAllowing(dll, site.url('/page'));
  await dll.waitEvent('navigationCompleted');
  const report = '(r) => chrome.webview.postMessage(r)';
  const calls = {
    geolocation: `navigator.geolocation.getCurrentPosition(() => (${report})("position"), (e) => (${report})("error " + e.code))`,
    notifications: `Notification.requestPermission().then(${report})`,
    clipboardRead: `navigator.clipboard.readText().then(() => (${report})("read"), (e) => (${report})(e.name))`,
  };
  const cases = [
    { kind: 'geolocation', state: 'deny', result: 'error 1' },
    { kind: 'geolocation', state: 'default', result: 'error 1' },
    { kind: 'notifications', state: 'deny', result: 'denied' },
    { kind: 'notifications', state: 'default', result: 'default' },
    { kind: 'notifications', state: 'allow', result: 'granted' },
    { kind: 'clipboardRead', state: 'deny', result: 'NotAllowedError' },
  ];
  for (const c of cases) {
    await dll.call('execute', { script: calls[c.kind] });
    const ask = await dll.waitEvent('permission');
    assert.deepEqual([ask.kind, ask.url], [c.kind, site.url('/')], 'the requesting origin');
    await dll.call('permissionDecision', { ask: ask.ask, state: c.state });
    assert.equal((await dll.waitEvent('webMessage')).string, c.result, `${c.kind} ${c.state}`);
  }
  assert.equal((await state()).permissionsGranted, 1);
});

test('bounds are the content size, a hidden web view\'s page is hidden; notes, violations and bad requests reach the state', async (t) => {
  const { dll, waitState } = await setUp(t, {});
  const view = () => dll.evaluate('[innerWidth, innerHeight, document.visibilityState]');
  assert.deepEqual(await view(), [800, 600, 'visible']);
  await dll.call('visible', { visible: false });
  assert.deepEqual(await view(), [800, 600, 'hidden']);
  await dll.call('bounds', { width: 700, height: 500 });
  await dll.call('visible', { visible: true });
  assert.deepEqual(await view(), [700, 500, 'visible']);

  await dll.call('note', { key: 'parentMoved', value: 2 });
  await dll.call('violation', { text: 'a call off the UI thread' });
  dll.socket.write('not json\n');
  assert.equal((await dll.send('open', { width: 10, height: 10 })).ok, false, 'one web view per environment');
  await dll.call('close');
  assert.equal((await dll.send('navigate', { url: 'about:blank' })).ok, false, 'nothing after close');
  const state = await waitState((s) => s.pages === 0);
  assert.deepEqual(state.notes, { parentMoved: 2 });
  assert.equal(state.violations.length, 2);
  assert.equal(state.violations[0], 'a call off the UI thread');
  assert.match(state.violations[1], /not json/);
});

test('a crashed or hung renderer and a killed browser are reported; a new hello starts over', async (t) => {
  const { site, dll, tester } = await setUp(t, { '/page': { body: 'page' } });
  const load = async () => {
    await navigateAllowing(dll, site.url('/page'));
    await dll.waitEvent('navigationCompleted');
  };
  await load();
  await tester.call('crash');
  await dll.waitEvent('processFailed', { kind: 'renderExited' });
  await load(); // the host's reload brings a new renderer

  // A renderer busy for good is reported again and again, never reloaded; killing Chromium ends it.
  await tester.call('hang', { ms: 3_600_000 });
  await dll.waitEvent('processFailed', { kind: 'renderUnresponsive' });
  await dll.waitEvent('processFailed', { kind: 'renderUnresponsive' });
  const { debuggerAddress } = await tester.call('state');
  await tester.call('killBrowser');
  await dll.waitEvent('processFailed', { kind: 'browserExited' });
  assert.deepEqual(dll.events.filter((e) => e.event === 'navigationStarting'), [], 'nothing was reloaded');
  assert.equal((await dll.send('execute', { script: '1' })).ok, false, 'ops fail until a new hello');

  await dll.call('hello');
  await dll.call('open', { width: 640, height: 480 });
  await load();
  assert.equal(await dll.evaluate('document.body.textContent'), 'page');
  assert.notEqual((await tester.call('state')).debuggerAddress, debuggerAddress);
});
