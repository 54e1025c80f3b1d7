// Test-only relay behind the WebView2 stand-in DLL: the DLL (inside Wine) speaks newline-delimited JSON
// over loopback TCP; this process drives Debian's headless Chromium over the DevTools protocol so that
// the Windows program can run end to end. It is as strict as WebView2 where Chromium lets it be, and
// records in the test state what it could only observe.
//
//   node tools/webview2-standin/relay.mjs --port-file FILE [--chromium /usr/bin/chromium]
//        [--chromedriver /usr/bin/chromedriver] [--hang-ms 3000] [--probe-ms 1000] [--start-timeout-ms 30000]

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { WebSocket } from 'ws';

const { values: options } = parseArgs({
  options: {
    'port-file': { type: 'string' },
    chromium: { type: 'string', default: '/usr/bin/chromium' },
    chromedriver: { type: 'string', default: '/usr/bin/chromedriver' },
    'hang-ms': { type: 'string', default: '3000' }, // a probe unanswered this long: renderer unresponsive
    'probe-ms': { type: 'string', default: '1000' }, // pause between two answered probes
    'start-timeout-ms': { type: 'string', default: '30000' }, // Chromium must publish its port within this
  },
});
if (!options['port-file']) {
  console.error('usage: relay.mjs --port-file FILE [--chromium PATH] [--hang-ms N] [--probe-ms N]');
  process.exit(2);
}
const hangMs = Number(options['hang-ms']);
const probeMs = Number(options['probe-ms']);
const startTimeoutMs = Number(options['start-timeout-ms']);

// Chromium's popup blocker is off: WebView2 disables Edge's and raises NewWindowRequested for every
// window.open, with IsUserInitiated for the host to judge.
const chromiumFlags = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--disable-popup-blocking', '--remote-debugging-port=0', '--window-size=1000,660',
];

const bindingName = '__webview2StandinSend';
const answerName = '__webview2StandinAnswer';

// What a test reads with the "state" op.
const testState = {
  notes: {}, violations: [], downloadsAllowed: 0, popupsOpened: 0, permissionsGranted: 0,
  frameMessages: 0, unheldNavigations: [], navigations: [],
};

// The page side of window.chrome.webview, installed in the main world of every frame before any page
// script. It takes the relay's binding for itself and removes it from the page, so page scripts can
// neither forge messages nor answer their own permission asks; the relay answers through a function
// that requires this document's secret, sent to the relay as the shim's first message. What it uses
// is taken before any page script runs, so a page that replaces JSON or Document.prototype.URL changes
// nothing here; the sender's URL is the document's own, read through the browser's getter at the call.
function webviewShim(bindingName, answerName) {
  const send = globalThis[bindingName];
  if (typeof send !== 'function') return;
  delete globalThis[bindingName];
  const { stringify, parse } = JSON;
  const doc = document;
  const documentUrl = Object.getOwnPropertyDescriptor(Document.prototype, 'URL').get;
  const post = (message) => send(stringify({ ...message, url: documentUrl.call(doc) }));
  const secret = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');
  post({ t: 'init', secret });

  const webview = new EventTarget();
  Object.defineProperty(webview, 'postMessage', {
    enumerable: true,
    value: function postMessage(data) {
      const json = stringify(data); // throws for cycles and BigInt
      if (json === undefined) throw new DOMException('The message could not be converted to JSON.', 'DataCloneError');
      post({ t: 'message', json });
    },
  });
  const chrome = globalThis.chrome ?? {};
  Object.defineProperty(chrome, 'webview', { value: webview, enumerable: true });
  if (globalThis.chrome !== chrome) Object.defineProperty(globalThis, 'chrome', { value: chrome, writable: true, configurable: true });

  const pending = new Map();
  let lastAsk = 0;
  const ask = (kind) => new Promise((resolve) => {
    const seq = ++lastAsk;
    pending.set(seq, resolve);
    post({ t: 'permission', kind, seq });
  });
  Object.defineProperty(globalThis, answerName, {
    value(key, kind, seq, value) {
      if (key !== secret) return;
      if (kind === 'message') {
        webview.dispatchEvent(new MessageEvent('message', { data: parse(value) }));
      } else {
        const resolve = pending.get(seq);
        pending.delete(seq);
        resolve?.(value);
      }
    },
  });

  // Permission-gated APIs ask the host first; the originals, kept here, run only on "allow".
  const geo = globalThis.Geolocation?.prototype;
  if (geo) {
    const { getCurrentPosition, watchPosition, clearWatch } = geo;
    const denial = () => Object.create(globalThis.GeolocationPositionError?.prototype ?? Object.prototype, {
      code: { value: 1 }, message: { value: 'User denied Geolocation' },
    });
    geo.getCurrentPosition = function (success, error, opts) {
      ask('geolocation').then((state) => (state === 'allow' ? getCurrentPosition.call(this, success, error, opts) : error?.(denial())));
    };
    const watches = new Map();
    let lastWatch = 0;
    geo.watchPosition = function (success, error, opts) {
      const id = ++lastWatch;
      watches.set(id, null);
      ask('geolocation').then((state) => {
        if (!watches.has(id)) return;
        if (state === 'allow') {
          watches.set(id, watchPosition.call(this, success, error, opts));
        } else {
          watches.delete(id);
          error?.(denial());
        }
      });
      return id;
    };
    geo.clearWatch = function (id) {
      const real = watches.get(id);
      watches.delete(id);
      if (real != null) clearWatch.call(this, real);
    };
  }
  const notification = globalThis.Notification;
  if (notification) {
    const requestPermission = notification.requestPermission;
    // "default" stands for a prompt nobody answered: the page sees "default", as after a dismissed prompt.
    notification.requestPermission = function (callback) {
      const result = ask('notifications').then((state) => (state === 'allow' ? requestPermission.call(notification) : state === 'deny' ? 'denied' : 'default'));
      if (typeof callback === 'function') result.then(callback);
      return result;
    };
  }
  const clipboard = globalThis.Clipboard?.prototype;
  if (clipboard) {
    for (const name of ['read', 'readText']) {
      const original = clipboard[name];
      clipboard[name] = function (...args) {
        return ask('clipboardRead').then((state) => (state === 'allow'
          ? original.apply(this, args)
          : Promise.reject(new DOMException('Read permission denied.', 'NotAllowedError'))));
      };
    }
  }
}
const shimSource = `(${webviewShim})(${JSON.stringify(bindingName)}, ${JSON.stringify(answerName)});`;

const permissionNames = { geolocation: ['geolocation'], notifications: ['notifications'], clipboardRead: ['clipboardReadWrite'] };

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

class Cdp {
  constructor(ws, onEvent) {
    this.ws = ws;
    this.nextId = 1;
    this.calls = new Map();
    this.closed = false;
    ws.on('message', (data) => {
      const message = JSON.parse(data);
      if (message.id === undefined) return onEvent(message.method, message.params ?? {}, message.sessionId);
      const call = this.calls.get(message.id);
      this.calls.delete(message.id);
      if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
      else call.resolve(message.result);
    });
    ws.on('close', () => {
      this.closed = true;
      for (const call of this.calls.values()) call.reject(new Error(`${call.method}: the browser connection closed`));
      this.calls.clear();
    });
  }

  send(method, params = {}, sessionId = undefined) {
    if (this.closed) return Promise.reject(new Error(`${method}: the browser connection closed`));
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.calls.set(id, { method, resolve, reject });
      this.ws.send(JSON.stringify({ id, method, params, sessionId }));
    });
  }
}

// One Chromium with its own user-data folder. Every page target comes to us paused (auto-attach with
// waitForDebuggerOnStart), so nothing loads before we have set it up or decided on it.
class Browser {
  static async start(executable, onExit) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'webview2-standin-'));
    const child = spawn(executable, [...chromiumFlags, `--user-data-dir=${dir}`], { stdio: ['ignore', 'ignore', 'pipe'], detached: true });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr = (stderr + chunk).slice(-4000); });
    const browser = new Browser(child, dir, onExit);
    const deadline = Date.now() + startTimeoutMs;
    try {
      let lines = [];
      while (lines.length < 2) {
        if (!browser.alive) throw new Error(`chromium exited at start: ${stderr.trim()}`);
        if (Date.now() > deadline) throw new Error(`chromium published no DevTools port within ${startTimeoutMs} ms`);
        await delay(50);
        try { lines = fs.readFileSync(path.join(dir, 'DevToolsActivePort'), 'utf8').split('\n').filter(Boolean); } catch { /* not written yet */ }
      }
      browser.port = Number(lines[0]);
      const ws = new WebSocket(`ws://127.0.0.1:${browser.port}${lines[1]}`, { perMessageDeflate: false });
      await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
      ws.on('error', () => {});
      ws.on('close', () => browser.kill());
      browser.cdp = new Cdp(ws, (method, params, sessionId) => browser.onEvent(method, params, sessionId));
      const { product } = await browser.cdp.send('Browser.getVersion');
      browser.version = product.replace(/^[^/]*\//, '');
      // Nothing is ever saved: Chromium cancels every download, and we still hear of each.
      await browser.cdp.send('Browser.setDownloadBehavior', { behavior: 'deny', eventsEnabled: true });
      // Page targets are tracked from here on (existing ones are announced too). Chromium opens its
      // initial tab on its own schedule: wait for it, so that the first web view can close it.
      await browser.cdp.send('Target.setDiscoverTargets', { discover: true, filter: [{ type: 'page' }] });
      await browser.until(() => browser.pages.size > 0, deadline, 'chromium opened no initial tab');
      browser.initialPages = [...browser.pages];
      await browser.cdp.send('Target.setAutoAttach', { autoAttach: true, waitForDebuggerOnStart: true, flatten: true, filter: [{ type: 'page' }] });
      return browser;
    } catch (error) {
      browser.kill();
      throw error;
    }
  }

  constructor(child, dir, onExit) {
    this.child = child;
    this.dir = dir;
    this.alive = true;
    this.owners = new Map(); // sessionId -> WebView owning that session
    this.webviews = new Set();
    this.creating = 0; // Target.createTarget calls in flight
    this.unclaimed = new Map(); // targetId -> sessionId of paused pages not yet known to be ours
    this.claims = new Map(); // targetId -> resolve of a createPage waiting for its attach
    this.initialPages = [];
    this.pages = new Set(); // ids of all page targets
    this.pageWatchers = new Set(); // run on every change of this.pages
    browsers.add(this);
    child.on('exit', () => {
      browsers.delete(this);
      this.alive = false;
      for (const check of [...this.pageWatchers]) check();
      for (const claim of this.claims.values()) claim(null);
      this.kill();
      fs.rmSync(dir, { recursive: true, force: true });
      onExit(this);
    });
  }

  kill() {
    try { process.kill(-this.child.pid, 'SIGKILL'); } catch { /* already gone */ }
  }

  // Resolves once `condition` holds, checked on every page target created or destroyed.
  until(condition, deadline = Infinity, failure = '') {
    return new Promise((resolve, reject) => {
      const timer = deadline === Infinity ? null : setTimeout(() => done(new Error(failure)), deadline - Date.now());
      const check = () => { if (!this.alive) done(new Error('chromium exited')); else if (condition()) done(); };
      const done = (error) => {
        clearTimeout(timer);
        this.pageWatchers.delete(check);
        if (error) reject(error);
        else resolve();
      };
      this.pageWatchers.add(check);
      check();
    });
  }

  debuggerAddress() {
    return `127.0.0.1:${this.port}`;
  }

  // A new page in a window of its own (so that one web view's size or visibility never touches
  // another's), attached and still paused.
  async createPage(width, height) {
    this.creating++;
    try {
      const { targetId } = await this.cdp.send('Target.createTarget', { url: 'about:blank', newWindow: true, width, height });
      const sessionId = this.unclaimed.get(targetId) ?? await new Promise((resolve) => this.claims.set(targetId, resolve));
      if (!sessionId) throw new Error('chromium exited');
      this.unclaimed.delete(targetId);
      return { targetId, sessionId };
    } finally {
      this.creating--;
      if (this.creating === 0) for (const [, sessionId] of this.unclaimed) this.release(sessionId);
      if (this.creating === 0) this.unclaimed.clear();
    }
  }

  // A page that is neither a web view's nor a popup of one (e.g. opened by chromedriver) runs unwatched.
  release(sessionId) {
    this.cdp.send('Runtime.runIfWaitingForDebugger', {}, sessionId)
      .then(() => this.cdp.send('Target.detachFromTarget', { sessionId }))
      .catch(() => {});
  }

  onEvent(method, params, sessionId) {
    if (sessionId) return this.owners.get(sessionId)?.onEvent(method, params, sessionId);
    if (method === 'Target.targetCreated' || method === 'Target.targetDestroyed') {
      if (method === 'Target.targetCreated') this.pages.add(params.targetInfo.targetId);
      else this.pages.delete(params.targetId);
      for (const check of [...this.pageWatchers]) check();
      return undefined;
    }
    if (method === 'Target.attachedToTarget') {
      const { sessionId: newSession, targetInfo } = params;
      const opener = [...this.webviews].find((w) => w.ownsTarget(targetInfo.openerId)); // noopener ones too
      if (opener) return opener.onPopup(newSession, targetInfo);
      const claim = this.claims.get(targetInfo.targetId);
      if (claim) {
        this.claims.delete(targetInfo.targetId);
        return claim(newSession);
      }
      if (this.creating > 0) return this.unclaimed.set(targetInfo.targetId, newSession);
      return this.release(newSession);
    }
    if (method === 'Browser.downloadWillBegin') {
      return [...this.webviews].find((w) => w.frames.has(params.frameId))?.onDownload(params);
    }
  }
}

// The one web view (controller) of a DLL connection: a page target, plus one session per
// out-of-process child frame.
class WebView {
  constructor(client, browser) {
    this.client = client;
    this.browser = browser;
    this.cdp = browser.cdp;
    this.targetId = null;
    this.session = null;
    this.sessions = new Set();
    this.childTargets = new Set();
    this.scripts = []; // { id, source, ids: Map sessionId -> Chromium's identifier }; the shim is not in here
    this.frames = new Set(); // ids of this web view's frames
    this.contexts = new Map(); // `${sessionId} ${contextId}` -> { frameId, sessionId, contextId, secret }
    this.requested = new Map(); // frameId -> { url, reason } of its last Page.frameRequestedNavigation
    this.userInitiated = new Map(); // loaderId -> whether that navigation came from a user's action
    this.navigationIds = new Map(); // networkId of a held document request -> navigationId
    this.mimeTypes = new Map(); // URL -> MIME type of its last document response (for downloads)
    this.windowOpens = []; // Page.windowOpen events waiting for their new target
    this.popups = new Set(); // targetIds of the new windows let run
    this.topNavigation = null; // { navigationId, networkId } of the top frame's navigation in progress
    this.crashed = false;
    this.hidden = false;
    this.size = null;
    this.closed = false;
  }

  ownsTarget(targetId) {
    return targetId === this.targetId || this.childTargets.has(targetId);
  }

  async open(width, height) {
    const { targetId, sessionId } = await this.browser.createPage(width, height);
    this.targetId = targetId;
    this.frames.add(targetId);
    this.session = sessionId;
    this.browser.webviews.add(this);
    await this.setUpSession(sessionId);
    const initial = this.browser.initialPages.splice(0);
    for (const targetId of initial) await this.cdp.send('Target.closeTarget', { targetId }).catch(() => {});
    await this.browser.until(() => initial.every((targetId) => !this.browser.pages.has(targetId)));
    await this.resize(width, height);
    this.watchdog();
  }

  // Everything a session needs before its target may run: our shim first, then the host's scripts.
  async setUpSession(sessionId) {
    this.sessions.add(sessionId);
    this.browser.owners.set(sessionId, this);
    const send = (method, params = {}) => this.cdp.send(method, params, sessionId);
    await send('Page.enable');
    await send('Runtime.enable');
    await send('Network.enable');
    await send('Inspector.enable');
    await send('Runtime.addBinding', { name: bindingName });
    await send('Page.addScriptToEvaluateOnNewDocument', { source: shimSource, runImmediately: true });
    for (const script of this.scripts) {
      const { identifier } = await send('Page.addScriptToEvaluateOnNewDocument', { source: script.source });
      script.ids.set(sessionId, identifier);
    }
    await send('Fetch.enable', { patterns: [{ urlPattern: '*', resourceType: 'Document', requestStage: 'Request' }] });
    await send('Target.setAutoAttach', { autoAttach: true, waitForDebuggerOnStart: true, flatten: true, filter: [{ type: 'iframe' }] });
    await send('Runtime.runIfWaitingForDebugger');
  }

  async resize(width, height) {
    this.size = { width, height };
    if (this.hidden) return; // applied when shown: a minimized window takes no size
    // The controller's bounds are the web content's size: the window is sized around it.
    const { windowId } = await this.cdp.send('Browser.getWindowForTarget', { targetId: this.targetId });
    await this.cdp.send('Browser.setContentsSize', { windowId, width, height });
  }

  // Hidden = the page's window minimized: headless Chromium then reports the page as hidden
  // (document.visibilityState), as WebView2 does for a controller with IsVisible false.
  async setVisible(visible) {
    this.hidden = !visible;
    const { windowId } = await this.cdp.send('Browser.getWindowForTarget', { targetId: this.targetId });
    await this.cdp.send('Browser.setWindowBounds', { windowId, bounds: { windowState: visible ? 'normal' : 'minimized' } });
    if (visible) await this.resize(this.size.width, this.size.height);
  }

  async addScript(source) {
    const script = { source, ids: new Map() };
    for (const sessionId of this.sessions) {
      const { identifier } = await this.cdp.send('Page.addScriptToEvaluateOnNewDocument', { source }, sessionId);
      script.ids.set(sessionId, identifier);
    }
    script.id = script.ids.get(this.session);
    this.scripts.push(script);
    return script.id;
  }

  async removeScript(id) {
    const script = this.scripts.find((s) => s.id === id);
    if (!script) return; // WebView2 ignores an identifier it does not know
    this.scripts.splice(this.scripts.indexOf(script), 1);
    for (const [sessionId, identifier] of script.ids) {
      if (this.sessions.has(sessionId)) await this.cdp.send('Page.removeScriptToEvaluateOnNewDocument', { identifier }, sessionId);
    }
  }

  // The JSON of the completion value, as ExecuteScript gives it: JSON.stringify's result in the page,
  // "null" for undefined, for values JSON has no text for, and when the script threw.
  async execute(script) {
    const { result, exceptionDetails } = await this.cdp.send('Runtime.evaluate', { expression: script, awaitPromise: false }, this.session);
    if (exceptionDetails) return 'null';
    if (result.objectId) {
      const { result: text } = await this.cdp.send('Runtime.callFunctionOn', {
        objectId: result.objectId, functionDeclaration: 'function () { return JSON.stringify(this); }', returnByValue: true,
      }, this.session).catch(() => ({ result: {} }));
      this.cdp.send('Runtime.releaseObject', { objectId: result.objectId }, this.session).catch(() => {});
      return text.value ?? 'null';
    }
    if (result.unserializableValue) return result.unserializableValue === '-0' ? '0' : 'null';
    return result.type === 'undefined' ? 'null' : JSON.stringify(result.value);
  }

  // PostWebMessageAsJson: to the top document only; a message posted while no shimmed top document
  // exists is lost, as WebView2 loses one posted across a navigation.
  async post(json) {
    const top = [...this.contexts.values()].filter((c) => c.sessionId === this.session && c.frameId === this.targetId && c.secret).at(-1);
    if (top) await this.answerPage(top, 'message', 0, json);
  }

  answerPage(context, kind, seq, value) {
    const expression = `globalThis[${JSON.stringify(answerName)}](${[context.secret, kind, seq, value].map((v) => JSON.stringify(v)).join(', ')})`;
    return this.cdp.send('Runtime.evaluate', { expression, contextId: context.contextId }, context.sessionId).catch(() => {});
  }

  pageSend(method, params) {
    return this.cdp.send(method, params, this.session);
  }

  async close() {
    this.closed = true;
    this.browser.webviews.delete(this);
    for (const sessionId of this.sessions) this.browser.owners.delete(sessionId);
    if (this.targetId) await this.cdp.send('Target.closeTarget', { targetId: this.targetId }).catch(() => {});
  }

  // The environment's end: its popups go with its web view, as with WebView2's browser process.
  async closeEnvironment() {
    if (!this.closed) await this.close();
    for (const targetId of this.popups) await this.cdp.send('Target.closeTarget', { targetId }).catch(() => {});
  }

  // Renderer watchdog: "1" evaluated in the page must come back within hangMs; while it does not,
  // renderUnresponsive is raised again every hangMs. Nothing is ever reloaded.
  async watchdog() {
    while (!this.closed && this.browser.alive) {
      if (!this.crashed) {
        let answered = false;
        const probe = this.pageSend('Runtime.evaluate', { expression: '1' }).catch(() => {}).finally(() => { answered = true; });
        for (;;) {
          await Promise.race([probe, delay(hangMs)]);
          if (answered || this.closed || this.crashed || !this.browser.alive) break;
          this.client.event('processFailed', { kind: 'renderUnresponsive' });
        }
      }
      await delay(probeMs);
    }
  }

  frameKind(frameId) {
    return frameId === this.targetId ? 'top' : 'child';
  }

  onEvent(method, params, sessionId) {
    switch (method) {
      case 'Target.attachedToTarget': return this.onChildTarget(params);
      case 'Target.detachedFromTarget':
        this.sessions.delete(params.sessionId);
        this.browser.owners.delete(params.sessionId);
        this.childTargets.delete(params.targetId);
        return undefined;
      case 'Runtime.executionContextCreated': {
        const { id, auxData } = params.context;
        if (auxData?.isDefault && auxData.type === 'default') {
          this.contexts.set(`${sessionId} ${id}`, { frameId: auxData.frameId, sessionId, contextId: id, secret: null });
        }
        return undefined;
      }
      case 'Runtime.executionContextDestroyed':
        this.contexts.delete(`${sessionId} ${params.executionContextId}`);
        return undefined;
      case 'Runtime.executionContextsCleared':
        for (const [key, context] of this.contexts) if (context.sessionId === sessionId) this.contexts.delete(key);
        return undefined;
      case 'Runtime.bindingCalled': return this.onBinding(params, sessionId);
      case 'Page.frameNavigated':
        this.frames.add(params.frame.id);
        if (params.frame.id === this.targetId) this.crashed = false;
        return undefined;
      case 'Page.frameDetached':
        if (params.reason !== 'swap') this.frames.delete(params.frameId);
        return undefined;
      case 'Page.frameRequestedNavigation':
        this.requested.set(params.frameId, { url: params.url, reason: params.reason });
        return undefined;
      case 'Page.frameStartedNavigating': return this.onStartedNavigating(params);
      case 'Fetch.requestPaused': return this.onRequestPaused(params, sessionId);
      case 'Network.responseReceived':
        if (params.type === 'Document') this.mimeTypes.set(params.response.url, params.response.mimeType);
        return undefined;
      case 'Network.loadingFailed':
        if (this.topNavigation?.networkId === params.requestId) this.completeTop(false);
        return undefined;
      case 'Page.loadEventFired':
        if (sessionId === this.session) this.completeTop(true);
        return undefined;
      case 'Page.windowOpen':
        this.windowOpens.push({ url: params.url, userGesture: params.userGesture });
        return undefined;
      case 'Inspector.targetCrashed':
        if (sessionId === this.session) this.crashed = true;
        this.client.event('processFailed', { kind: sessionId === this.session ? 'renderExited' : 'frameRenderExited' });
        return undefined;
      default: return undefined;
    }
  }

  async onChildTarget({ sessionId, targetInfo }) {
    if (targetInfo.type !== 'iframe') return this.browser.release(sessionId);
    this.childTargets.add(targetInfo.targetId);
    await this.setUpSession(sessionId).catch(() => {}); // a frame gone meanwhile needs nothing more
    return undefined;
  }

  // Navigations Chromium makes without a network request (about:blank, data:, blob:, about:srcdoc)
  // cannot be paused: Fetch never sees them and the protocol has no other navigation throttle; by the
  // time the DLL answers, the new document has usually committed, and stopping or going back then
  // would not undo it. They are raised all the same and listed in the test state as unheld (with the
  // DLL's cancel, which could not be honoured). Same-document navigations raise nothing, as in WebView2.
  onStartedNavigating({ frameId, url, loaderId, navigationType }) {
    if (navigationType === 'sameDocument' || navigationType === 'historySameDocument') return;
    const requested = this.requested.get(frameId);
    this.requested.delete(frameId);
    // userInitiated is approximated from the reason Chromium gives for a page-requested navigation:
    // a link's activation or a form's submission counts as the user's, even when a script clicked or
    // submitted; a script's location change and every host navigate do not.
    const byUser = requested?.url === url && ['anchorClick', 'formSubmissionGet', 'formSubmissionPost'].includes(requested.reason);
    this.userInitiated.set(loaderId, byUser);
    if (/^(https?|chrome-error|chrome):/i.test(url)) return; // held by Fetch, or Chromium's own error page
    const navigationId = this.client.nextNavigationId++;
    const frame = this.frameKind(frameId);
    const record = { url, frame, cancelled: false };
    testState.navigations.push(record);
    const unheld = { url, frame, cancelled: false };
    testState.unheldNavigations.push(unheld);
    if (frame === 'top') this.topNavigation = { navigationId, networkId: loaderId };
    this.client.ask('navigationStarting', { navigationId, url, userInitiated: byUser, isRedirect: false, frame }, 'navigation', ({ cancel }) => {
      record.cancelled = unheld.cancelled = Boolean(cancel);
    });
  }

  onRequestPaused({ requestId, request, frameId, networkId }, sessionId) {
    const redirected = this.navigationIds.has(networkId);
    const navigationId = redirected ? this.navigationIds.get(networkId) : this.client.nextNavigationId++;
    this.navigationIds.set(networkId, navigationId);
    const frame = this.frameKind(frameId);
    const record = { url: request.url, frame, cancelled: false };
    testState.navigations.push(record);
    const userInitiated = this.userInitiated.get(networkId) ?? false;
    this.client.ask('navigationStarting', { navigationId, url: request.url, userInitiated, isRedirect: redirected, frame }, 'navigation', ({ cancel }) => {
      record.cancelled = Boolean(cancel);
      const send = (method, params) => this.cdp.send(method, params, sessionId).catch(() => {});
      if (!cancel) {
        if (frame === 'top') this.topNavigation = { navigationId, networkId };
        return send('Fetch.continueRequest', { requestId });
      }
      this.navigationIds.delete(networkId);
      if (frame === 'top') {
        if (this.topNavigation?.networkId === networkId) this.topNavigation = null;
        this.client.event('navigationCompleted', { navigationId, success: false });
      }
      return send('Fetch.failRequest', { requestId, errorReason: 'Aborted' });
    });
  }

  completeTop(success) {
    if (!this.topNavigation) return;
    const { navigationId, networkId } = this.topNavigation;
    this.topNavigation = null;
    this.navigationIds.delete(networkId);
    this.client.event('navigationCompleted', { navigationId, success });
  }

  onBinding({ name, payload, executionContextId }, sessionId) {
    const context = this.contexts.get(`${sessionId} ${executionContextId}`);
    if (name !== bindingName || !context) return; // not a main world, or a document already gone
    const message = JSON.parse(payload);
    const { url } = message;
    if (message.t === 'init') {
      context.secret ??= message.secret;
    } else if (message.t === 'message') {
      if (sessionId !== this.session || context.frameId !== this.targetId) {
        testState.frameMessages++;
        return;
      }
      const value = JSON.parse(message.json);
      this.client.event('webMessage', { source: url, json: message.json, string: typeof value === 'string' ? value : null });
    } else if (message.t === 'permission') {
      // WebView2 names the requesting content by its origin (Chromium's form of it, "scheme://host:port/").
      const { origin } = new URL(url);
      const requester = origin === 'null' ? origin : `${origin}/`;
      this.client.ask('permission', { kind: message.kind, url: requester }, 'permission', async ({ state }) => {
        if (state === 'allow') {
          testState.permissionsGranted++;
          if (origin !== 'null') {
            await this.cdp.send('Browser.grantPermissions', { origin, permissions: permissionNames[message.kind] }).catch(() => {});
          }
        }
        await this.answerPage(context, 'permission', message.seq, state);
      });
    }
  }

  // window.open and target=_blank: the new page is paused until the DLL decides. Handled closes it
  // (the opener's window proxy then refers to a closed window, where WebView2 hands it a dummy one);
  // not handled lets it run as the popup WebView2 would open.
  onPopup(sessionId, targetInfo) {
    const index = Math.max(0, this.windowOpens.findIndex((w) => w.url === targetInfo.url));
    const [open] = this.windowOpens.splice(index, 1);
    const url = open?.url ?? targetInfo.url;
    this.client.ask('newWindow', { url, userInitiated: Boolean(open?.userGesture) }, 'newWindow', async ({ handled }) => {
      if (handled || this.closed) {
        // A popup sharing the opener's renderer pauses the opener's window.open with it: it must be
        // resumed to let the opener go on, so every request it would make is held first, then it is closed.
        const send = (method, params = {}) => this.cdp.send(method, params, sessionId);
        await send('Fetch.enable', { patterns: [{ urlPattern: '*' }] }).catch(() => {});
        await send('Runtime.runIfWaitingForDebugger').catch(() => {});
        return this.cdp.send('Target.closeTarget', { targetId: targetInfo.targetId }).catch(() => {});
      }
      testState.popupsOpened++;
      this.popups.add(targetInfo.targetId);
      return this.browser.release(sessionId);
    });
  }

  onDownload({ url, suggestedFilename }) {
    this.client.ask('download', { url, mimeType: this.mimeTypes.get(url) ?? '', suggestedName: suggestedFilename }, 'download', ({ cancel }) => {
      if (!cancel) testState.downloadsAllowed++;
    });
  }
}

let browser = null; // the running Chromium, if any
const browsers = new Set(); // every Chromium started and not yet exited, one still starting included
let starting = null; // its start in progress
const clients = new Set();

function ensureBrowser() {
  if (browser?.alive) return Promise.resolve(browser);
  starting ??= Browser.start(options.chromium, (gone) => {
    if (browser === gone) browser = null;
    for (const client of clients) {
      if (client.browser !== gone) continue;
      client.browser = null;
      client.webview = null;
      client.event('processFailed', { kind: 'browserExited' });
    }
  }).then((started) => { browser = started; return started; }).finally(() => { starting = null; });
  return starting;
}

function need(message, key, type) {
  const value = message[key];
  const ok = type === 'size' ? Number.isInteger(value) && value >= 0 : typeof value === type;
  if (!ok) throw new Error(`"${key}" must be ${type === 'size' ? 'a non-negative integer' : `a ${type}`}`);
  return value;
}

const decisions = {
  navigationDecision: { kind: 'navigation', check: (m) => need(m, 'cancel', 'boolean') },
  newWindowDecision: { kind: 'newWindow', check: (m) => need(m, 'handled', 'boolean') },
  downloadDecision: { kind: 'download', check: (m) => need(m, 'cancel', 'boolean') },
  permissionDecision: {
    kind: 'permission',
    check: (m) => { if (!['allow', 'deny', 'default'].includes(m.state)) throw new Error('"state" must be allow, deny or default'); },
  },
};

class Client {
  constructor(socket) {
    this.socket = socket;
    this.browser = null; // set by hello; cleared when that Chromium exits
    this.webview = null;
    this.controllerClosed = false;
    this.asks = new Map();
    this.nextAsk = 1;
    this.nextNavigationId = 1;
  }

  write(message) {
    if (!this.socket.destroyed) this.socket.write(`${JSON.stringify(message)}\n`);
  }

  event(name, fields) {
    this.write({ event: name, ...fields });
  }

  ask(name, fields, kind, decide) {
    const ask = this.nextAsk++;
    this.asks.set(ask, { kind, decide });
    this.event(name, { ask, ...fields });
  }

  async handle(line) {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      message = null;
    }
    if (!message || !Number.isInteger(message.id) || typeof message.op !== 'string') {
      testState.violations.push(`relay: a request that is not {"id": <int>, "op": <string>}: ${line.slice(0, 200)}`);
      return;
    }
    try {
      this.write({ id: message.id, ok: true, ...(await this.run(message)) });
    } catch (error) {
      this.write({ id: message.id, ok: false, error: error.message });
    }
  }

  webviewFor(op) {
    if (!this.browser) throw new Error(`${op}: no browser (hello first, or again after browserExited)`);
    if (this.controllerClosed) throw new Error(`${op}: the controller is closed`);
    if (!this.webview?.targetId) throw new Error(`${op}: no web view is open`);
    return this.webview;
  }

  async run(message) {
    const { op } = message;
    switch (op) {
      case 'hello': {
        const started = await ensureBrowser();
        if (this.browser !== started) {
          this.browser = started;
          this.webview = null;
          this.controllerClosed = false;
          this.asks.clear();
        }
        return { version: started.version };
      }
      case 'open': {
        if (!this.browser) throw new Error('open: no browser (hello first)');
        if (this.controllerClosed) throw new Error('open: the controller is closed');
        if (this.webview) throw new Error('open: this environment already has a web view');
        const width = need(message, 'width', 'size');
        const height = need(message, 'height', 'size');
        this.webview = new WebView(this, this.browser);
        try {
          await this.webview.open(width, height);
        } catch (error) {
          await this.webview.close();
          this.webview = null;
          throw error;
        }
        return {};
      }
      case 'navigate': {
        const url = need(message, 'url', 'string');
        if (!URL.canParse(url)) throw new Error(`navigate: not a URL: ${url}`);
        // Page.navigate answers only once the navigation commits or fails, which waits for the DLL's
        // own decision: answer once it is sent.
        this.webviewFor(op).pageSend('Page.navigate', { url }).catch(() => {});
        return {};
      }
      case 'addScript':
        return { identifier: await this.webviewFor(op).addScript(need(message, 'source', 'string')) };
      case 'removeScript':
        await this.webviewFor(op).removeScript(need(message, 'identifier', 'string'));
        return {};
      case 'execute':
        return { json: await this.webviewFor(op).execute(need(message, 'script', 'string')) };
      case 'post': {
        const json = need(message, 'json', 'string');
        JSON.parse(json); // PostWebMessageAsJson refuses text that is not JSON
        await this.webviewFor(op).post(json);
        return {};
      }
      case 'bounds':
        await this.webviewFor(op).resize(need(message, 'width', 'size'), need(message, 'height', 'size'));
        return {};
      case 'visible':
        await this.webviewFor(op).setVisible(need(message, 'visible', 'boolean'));
        return {};
      case 'note':
        this.webviewOrBrowser(op);
        testState.notes[need(message, 'key', 'string')] = message.value;
        return {};
      case 'violation': // kept whatever state the connection is in: a breach must never be lost
        testState.violations.push(need(message, 'text', 'string'));
        return {};
      case 'close': {
        const webview = this.webviewFor(op);
        this.controllerClosed = true;
        await webview.close();
        return {};
      }
      case 'state': {
        const running = browser?.alive ? browser : null;
        return { debuggerAddress: running?.debuggerAddress() ?? null, pages: running?.pages.size ?? 0, ...structuredClone(testState) };
      }
      case 'crash':
        onlyWebView(op).pageSend('Page.crash').catch(() => {}); // never answered
        return {};
      case 'hang': {
        const ms = need(message, 'ms', 'size');
        onlyWebView(op).pageSend('Runtime.evaluate', { expression: `for (const end = Date.now() + ${ms}; Date.now() < end;);` }).catch(() => {});
        return {};
      }
      case 'driver':
        return { port: await chromedriverPort() };
      case 'shutdown':
        setImmediate(shutDown);
        return {};
      case 'killBrowser':
        if (!browser?.alive) throw new Error('killBrowser: no browser is running');
        browser.kill();
        return {};
      default: {
        const decision = decisions[op];
        if (!decision) throw new Error(`unknown op "${op}"`);
        this.webviewOrBrowser(op);
        decision.check(message);
        const pending = this.asks.get(message.ask);
        if (!pending || pending.kind !== decision.kind) throw new Error(`${op}: no undecided ${decision.kind} ask ${message.ask}`);
        this.asks.delete(message.ask);
        await pending.decide(message);
        return {};
      }
    }
  }

  // Ops that need a live browser and an open controller but no particular page state.
  webviewOrBrowser(op) {
    if (!this.browser) throw new Error(`${op}: no browser (hello first, or again after browserExited)`);
    if (this.controllerClosed) throw new Error(`${op}: the controller is closed`);
  }
}

// The page a test's crash/hang acts on: the DLL's one web view.
function onlyWebView(op) {
  const webviews = browser?.alive ? [...browser.webviews] : [];
  if (webviews.length !== 1) throw new Error(`${op}: needs exactly one open web view, there are ${webviews.length}`);
  return webviews[0];
}

const server = net.createServer((socket) => {
  const client = new Client(socket);
  clients.add(client);
  socket.setEncoding('utf8');
  let buffered = '';
  socket.on('data', (chunk) => {
    buffered += chunk;
    let end;
    while ((end = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, end).trim();
      buffered = buffered.slice(end + 1);
      if (line) client.handle(line);
    }
  });
  socket.on('error', () => {});
  // The environment goes with its connection, and its web view with it.
  socket.on('close', () => {
    clients.delete(client);
    if (client.webview && client.browser?.alive) client.webview.closeEnvironment();
  });
});

server.listen(0, '127.0.0.1', () => {
  const portFile = options['port-file'];
  const temporary = `${portFile}.${process.pid}.tmp`;
  fs.writeFileSync(temporary, `${server.address().port}\n`);
  fs.renameSync(temporary, portFile);
});

// chromedriver for a test's WebDriver session, started at the first ask and ended with the relay: it
// attaches to the running Chromium through the debugger address of the "state" op.
let chromedriver = null;
function chromedriverPort() {
  if (chromedriver) return chromedriver.port;
  chromedriver = { port: new Promise((resolve, reject) => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => {
      const port = probe.address().port;
      probe.close(() => {
        const child = spawn(options.chromedriver, [`--port=${port}`], { stdio: 'ignore' });
        chromedriver.child = child;
        child.once('error', reject);
        // Ready once it answers on its port.
        const started = Date.now();
        const poll = () => {
          const socket = net.connect(port, '127.0.0.1', () => { socket.end(); resolve(port); });
          socket.once('error', () => {
            if (Date.now() - started > startTimeoutMs) reject(new Error('chromedriver did not start'));
            else setTimeout(poll, 20);
          });
        };
        poll();
      });
    });
  }) };
  return chromedriver.port;
}

// Each Chromium's exit handler removes its folder; the relay ends when the last one has.
function shutDown() {
  server.close();
  chromedriver?.child?.kill('SIGKILL');
  if (browsers.size === 0) process.exit(0);
  for (const running of browsers) {
    running.child.once('exit', () => { if (browsers.size === 0) process.exit(0); });
    running.kill();
  }
}
process.on('SIGTERM', shutDown);
process.on('SIGINT', shutDown);
// A test that ended without saying so (killed, or a Windows test whose Wine process went) leaves the
// relay an orphan: it ends with its parent.
const parent = process.ppid;
setInterval(() => { if (process.ppid !== parent) shutDown(); }, 500).unref();
