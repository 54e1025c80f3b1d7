// The Play view: the hero, the sync's ledger and progress, errors, the status cells, the changes, the
// first-run welcome, the password and the Play, Verify files and No mods actions.
import { state, clientMods } from './state.js';
import { t, hasText, modsWord } from './i18n.js';
import { GiB, fixed, fmtMb, fmtBytes, fmtPair, ago } from './format.js';
import { $, el, icon, copyText, setText } from './dom.js';
import { toast } from './toast.js';
import { api, failureText } from './bridge.js';
import { termPush, termUpdate, setTerm } from './terminal.js';
import { renderSide, renderServer } from './server.js';
import { renderChatState } from './chat.js';
import { renderModpack, loadDocs } from './modpack.js';
import { renderReinstall } from './settings.js';

const LAUNCH_MS = 25000;
const LEDGER_TICK_MS = 30000;

let launchTimer = 0;
let ledgerCurrent = '';
let syncEvents = 0;          // "status", "progress", "ready" and "error" events received
let nativeSyncAsked = false; // a call that starts a sync natively (a reinstall) has not answered yet

export function renderPackChip() {
  const chip = $('chip-pack');
  const v = state.manifest && state.manifest.modpack ? state.manifest.modpack.version : '';
  chip.hidden = !state.manifest;
  if (state.manifest) chip.textContent = t('pack.chip', { v: v });
}

function heroState() {
  if (state.phase !== 'ready' || !state.offline) return state.phase;
  return state.refused ? 'refused' : 'offline';
}

function publicBuild() {
  const s = state.status && state.status.server;
  return s && s.client_buildid != null && s.client_buildid !== '' ? String(s.client_buildid) : '';
}

export function buildMatch() {
  const local = state.gameBuild;
  const pub = publicBuild();
  if (!local || !pub) return 'unknown';
  return local === pub ? 'match' : 'mismatch';
}

export function renderHero() {
  const hs = heroState();
  const n = clientMods(state.manifest);
  const vars = { n: n, mods: modsWord(n), game: state.gameBuild || '?', server: publicBuild() || '?', why: state.refused };
  setText('hero-kicker', t('hero.kicker.' + hs, vars));
  setText('hero-title', t('hero.title.' + hs, vars));
  setText('hero-text', t('hero.text.' + hs, vars));
  $('hero-kicker').setAttribute('data-state', hs);
  const ph = state.phase;
  $('btn-play').disabled = !(ph === 'ready');
  $('btn-verify').disabled = ph === 'sync' || ph === 'launch';
  $('btn-vanilla').disabled = ph === 'sync';
  document.querySelector('.hero').setAttribute('data-state', hs);
  renderError();
  renderSetup();
}

function errorMessage(err) {
  const key = 'err.' + (err.code || 'launch');
  if (hasText(key)) return t(key);
  return err.raw || t('err.launch');
}

function knownCode(code) {
  return hasText('err.' + (code || 'launch'));
}

let errOpen = false;

function renderError() {
  const box = $('hero-error');
  const err = state.error;
  box.hidden = !err;
  if (!err) { errOpen = false; return; }
  const msg = errorMessage(err);
  setText('err-msg', msg);
  const showToggle = !!err.detail && err.detail !== msg;
  $('err-toggle').hidden = !showToggle;
  $('err-toggle').setAttribute('aria-expanded', showToggle && errOpen ? 'true' : 'false');
  $('err-detail').hidden = !(showToggle && errOpen);
  setText('err-detail', showToggle ? err.detail : '');
}

function setError(err) {
  state.error = err;
  errOpen = false;
}

export async function exportReport() {
  const r = await api.tavrin_exportDiagnostics().catch(e => ({ ok: false, error: String(e && e.message || e) }));
  if (r && r.ok) toast(t('diag.done', { p: r.path || '' }));
  else toast((r && r.error) || t('err.launch'));
}

async function copyReport() {
  const err = state.error;
  if (!err) return;
  const msg = errorMessage(err);
  let text = msg;
  if (err.detail && err.detail !== msg) text += '\n\n' + err.detail;
  const info = state.info || {};
  text += '\n\nlauncher ' + (info.version || '?') + ' · ' + (info.profile || '');
  if (await copyText(text)) toast(t('copy.done'));
  else toast(text);
}

export function renderVersions() {
  const st = state.status;
  const srv = st && st.server ? st.server : null;
  const match = buildMatch();
  const serverVersion = srv && srv.version != null && srv.version !== '' ? String(srv.version) : '';
  const version = state.gameVersion || (match === 'match' ? serverVersion : '');
  let game = '—';
  if (state.gameBuild) game = version ? 'Valheim ' + version : 'Valheim · build ' + state.gameBuild;
  setText('st-game', game);
  setText('st-game-sub', state.gameDir || t('status.game.wait'));
  $('st-game-sub').classList.toggle('cell-path', !!state.gameDir);
  $('st-game-sub').title = state.gameDir || '';
  $('st-game-dot').setAttribute('data-state', state.gameBuild ? (match === 'mismatch' ? 'amber' : 'green') : 'grey');
  setText('st-server', serverVersion ? t('status.server') + ' ' + serverVersion : '—');
  $('st-server').title = serverVersion ? '' : t('status.server.wait');
  setText('st-server-sub', t(match === 'mismatch' ? 'status.mismatch' : match === 'match' ? 'status.match' : 'status.unknown'));
  $('st-server-dot').setAttribute('data-state', !st ? 'grey' : srv && srv.online === true ? (match === 'mismatch' ? 'amber' : 'green') : 'red');
  renderProfileCell();
  if (state.phase === 'ready' && match === 'mismatch') {
    state.phase = 'mismatch';
    renderHero();
    renderLedger();
  } else if (state.phase === 'mismatch' && match !== 'mismatch') {
    state.phase = 'ready';
    renderHero();
    renderLedger();
  }
}

function renderProfileCell() {
  setText('st-profile', t('status.profile') + (state.profileMb > 0 ? ' · ' + fmtMb(state.profileMb) : ''));
  const info = state.info || {};
  setText('st-profile-sub', info.profile || '');
  $('st-profile-sub').title = info.profile || '';
  $('st-profile-dot').setAttribute('data-state', state.phase === 'error' ? 'red' : state.phase === 'sync' ? 'amber' : state.manifest ? 'green' : 'grey');
}

function noteText() {
  const note = state.note;
  if (note == null) return '';
  if (typeof note === 'string') return note;
  return t(note.key, note.vars);
}

export function renderLedger() {
  const busy = state.phase === 'sync' || state.phase === 'error';
  const showLine = !busy && !!state.manifest;
  $('ledger-line').hidden = !showLine;
  if (showLine) {
    const n = clientMods(state.manifest);
    setText('ledger-text', t(state.offline ? 'ledger.cached' : 'ledger.ok') + ' · ' + n + ' ' + modsWord(n) + ' · ' +
      t('ledger.checked', { ago: ago(state.lastSync) }));
    $('ledger-line').classList.toggle('cached', state.offline);
  }
  const unfolded = state.phase === 'sync' || (state.phase === 'error' && state.ledger.size > 0) || (state.ledgerOpen && !busy);
  $('ledger-body').hidden = !unfolded;
  $('ledger-toggle').setAttribute('aria-expanded', state.ledgerOpen ? 'true' : 'false');
  $('ledger-toggle').title = t(state.ledgerOpen ? 'ledger.hide' : 'ledger.show');
  $('ledger-toggle').setAttribute('aria-label', $('ledger-toggle').title);
  $('ledger').classList.toggle('open', unfolded);
  $('ledger').hidden = !showLine && !unfolded;
  if (!unfolded) return;
  const rows = Array.from(state.ledger.values());
  const shown = state.ledgerOpen && !busy ? rows : rows.slice(-4);
  const list = $('ledger-rows');
  const frag = document.createDocumentFragment();
  for (const row of shown) {
    const li = el('li', 'lr lr-' + row.cls);
    li.appendChild(icon(row.cls === 'busy' ? 'i-spin' : row.cls === 'bad' ? 'i-x' : 'i-check', row.cls === 'busy' ? 'spin' : ''));
    const name = el('span', 'lr-name', row.name);
    name.title = row.name + '-' + row.version;
    li.appendChild(name);
    li.appendChild(el('span', 'lr-ver mono', row.version));
    frag.appendChild(li);
  }
  list.textContent = '';
  list.appendChild(frag);
  setText('ledger-note', noteText());
  setText('ledger-count', state.count || '');
}

function setBar(fraction) {
  const pct = Math.max(0, Math.min(100, Math.round(fraction * 100)));
  $('bar').style.width = pct + '%';
}

export function renderChanges() {
  const box = $('changes');
  const ch = state.changes;
  const list = $('changes-list');
  list.textContent = '';
  const rows = [];
  if (ch && !changesHidden) {
    const label = c => c.title || c.name;
    for (const c of ch.installed || []) rows.push(['installed', label(c), c.to ? '→ ' + c.to : '']);
    for (const c of ch.replaced || []) rows.push(['replaced', label(c), [c.from, c.to].filter(Boolean).join(' → ')]);
    for (const c of ch.removed || []) rows.push(['removed', label(c), c.from || '']);
    for (const s of ch.strays || []) rows.push(['strays', String(s).split('/').pop(), t('changes.stray')]);
  }
  box.hidden = rows.length === 0;
  if (!rows.length) return;
  for (const r of rows) {
    const li = el('li', 'ch ch-' + r[0]);
    li.appendChild(el('span', 'tag tag-' + r[0], t('changes.' + r[0])));
    li.appendChild(el('span', 'ch-name', r[1]));
    li.appendChild(el('span', 'ch-ver mono', r[2]));
    list.appendChild(li);
  }
  const log = state.manifest && Array.isArray(state.manifest.changelog) ? state.manifest.changelog.slice(0, 2) : [];
  $('changes-chronicle').hidden = log.length === 0;
  const cl = $('changes-chronicle-list');
  cl.textContent = '';
  for (const e of log) {
    const en = state.lang === 'en';
    const li = el('li');
    li.appendChild(el('b', null, (en && e.title_en) || e.title || ''));
    const text = (en && e.text_en) || e.text;
    if (text) li.appendChild(document.createTextNode(' — ' + text));
    cl.appendChild(li);
  }
}

let changesHidden = false;

function renderOtherViews() {
  renderModpack();
  renderServer();
}

// A sync that the native side started (a reinstall, one asked for while an update ran) shows itself
// by its events: the page follows it into the sync phase.
function followSync() {
  if (state.phase !== 'sync') beginSync(nativeSyncAsked);
}

export function onStatus(p) {
  syncEvents++;
  followSync();
  const kind = p.kind;
  if (kind === 'mod' || kind === 'loader') {
    finishCurrent(p.name);
    const name = String(p.name || '');
    const version = String(p.version || '');
    state.ledger.set(name, { name: name, version: version, cls: 'busy' });
    state.note = name + ' ' + version;
    ledgerCurrent = name;
  } else if (kind === 'remove') {
    finishCurrent('');
    termPush(Date.now(), '· ', 'sys', 'step.remove', { name: p.name || '' });
    state.note = { key: 'step.remove', vars: { name: p.name || '' } };
  } else if (kind === 'configs') {
    finishCurrent('');
    termPush(Date.now(), '· ', 'sys', 'step.configs', { v: p.version || '' });
    state.note = { key: 'step.configs', vars: { v: p.version || '' } };
  } else if (kind === 'done') {
    finishCurrent('');
    state.note = { key: 'step.done' };
  }
  if (typeof p.fraction === 'number') setBar(p.fraction);
  if (p.game && typeof p.game === 'object') {
    setGame(p.game);
    renderVersions();
  }
  renderLedger();
}

// A package is finished once the installer moves on to the next stage.
function finishCurrent(next) {
  if (!ledgerCurrent || ledgerCurrent === next) return;
  const row = state.ledger.get(ledgerCurrent);
  ledgerCurrent = '';
  if (row) termPush(Date.now(), '✓ ' + row.name + ' ' + row.version, 'ok');
}

function setGame(g) {
  state.gameBuild = g.build != null ? String(g.build) : '';
  state.gameDir = g.dir != null ? String(g.dir) : '';
  state.gameVersion = g.version != null ? String(g.version) : '';
}

export function onProgress(p) {
  syncEvents++;
  followSync();
  const name = String(p.name || '');
  const done = Number(p.done) || 0;
  const total = Number(p.total) || 0;
  const speed = Number(p.speed) || 0;
  const size = total > 0 ? fmtPair(done, total) : fmtBytes(done);
  const sp = speed > 0 ? fmtBytes(speed) + t('unit.per_s') : '';
  state.note = name + ' · ' + size + (sp ? ' · ' + sp : '');
  const text = '↓ ' + name + '  ' + size + (sp ? '  ' + sp : '');
  const line = state.term.progress[name];
  if (line && !line.dropped) termUpdate(line, text);
  else state.term.progress[name] = termPush(Date.now(), text, 'dl');
  setText('ledger-note', state.note);
}

export function onReady(p) {
  syncEvents++;
  finishCurrent('');
  state.manifest = p.manifest && typeof p.manifest === 'object' ? p.manifest : null;
  state.phase = 'ready';
  setError(null);
  state.lastSync = Date.now();
  state.offline = p.offline === true;
  state.refused = typeof p.refused === 'string' ? p.refused : '';
  state.ledgerOpen = false;
  if (p.game && typeof p.game === 'object') setGame(p.game);
  state.profileMb = Number(p.profile_mb) || 0;
  state.changes = p.changes && typeof p.changes === 'object' ? p.changes : null;
  changesHidden = false;
  renderVersions();
  renderPackChip();
  renderProfileCell();
  renderChanges();
  for (const row of state.ledger.values()) row.cls = 'ok';
  setBar(1);
  const at = state.lastSync;
  state.note = { key: 'ledger.done', vars: { ago: () => ago(at) } };
  const n = clientMods(state.manifest);
  state.count = p.count ? String(p.count) : n + ' / ' + n;
  renderLedger();
  renderHero();
  renderOtherViews();
  renderSide();
  if (!state.docs || !Object.keys(state.docs).length) loadDocs();
  const playNow = state.playAfterSync && state.phase === 'ready';
  state.playAfterSync = false;
  if (playNow) {
    state.autoplayed = true;
    play(false);
  } else {
    autoplay();
  }
}

// Autoplay, once in the page's life, at a ready whose builds the first server status could compare: it
// waits for that status (or its failure), so that a game the server no longer accepts is never started.
export function autoplay() {
  if (state.info && state.info.settings && state.info.settings.autoplay === true && $('pw').value.trim() !== '' &&
      state.phase === 'ready' && !state.autoplayed && state.statusAsked) {
    state.autoplayed = true;
    play(false);
  }
}

export function onError(p) {
  syncEvents++;
  showError(p);
}

// The error phase with p's error: a failed sync, a failed Play, a page without its bridge.
export function showError(p) {
  state.playAfterSync = false;  // a Play waiting for its sync is dropped with it
  finishCurrent('');
  state.phase = 'error';
  const err = { code: p.code ? String(p.code) : '', raw: p.message ? String(p.message) : '', detail: p.detail ? String(p.detail) : '' };
  setError(err);
  failTerminal(err);
  for (const row of state.ledger.values()) if (row.cls === 'busy') row.cls = 'bad';
  state.note = undefined;
  renderHero();
  renderLedger();
  renderProfileCell();
  renderOtherViews();
}

function failTerminal(err) {
  const known = knownCode(err.code) && !!err.code;
  termPush(Date.now(), '✗ ' + (known ? t('err.' + err.code) : err.raw || t('err.launch')), 'err');
  if (err.detail && (known || err.detail !== err.raw)) termPush(Date.now(), '  ' + err.detail, 'err');
}

// The launch options that the game needs in Steam on Linux: the line to paste and how to get there.
export function onLaunchOptions(p) {
  state.setup = { build: p.build === 'proton' ? 'proton' : 'native', line: String(p.line || '') };
  renderSetup();
}

function renderSetup() {
  const setup = state.setup;
  $('setup').hidden = !setup;
  if (!setup) return;
  setText('setup-why', t('setup.' + setup.build));
  setText('setup-line', setup.line);
}

async function copySetupLine() {
  if (state.setup && await copyText(state.setup.line)) toast(t('setup.copied'));
}

export function onLaunched() {
  state.setup = null;
  if (state.error && state.error.code === 'launch_options') setError(null);
  state.phase = 'launch';
  renderHero();
  renderLedger();
  renderProfileCell();
  renderServer();
  clearTimeout(launchTimer);
  launchTimer = setTimeout(() => {
    if (state.phase !== 'launch') return;
    state.phase = 'ready';
    renderHero();
    renderLedger();
    renderProfileCell();
    renderServer();
  }, LAUNCH_MS);
}

export async function play(vanilla) {
  if (!vanilla) {
    const pw = $('pw').value.trim();
    if (!pw) {
      setError({ code: 'no_password', raw: '', detail: '' });
      renderError();
      $('pw').focus();
      return;
    }
    clearPasswordError();
    await api.tavrin_setPassword(pw);
  }
  let r;
  try { r = await api.tavrin_play(!!vanilla); } catch (e) { r = { ok: false, error: String(e && e.message || e) }; }
  if (r && r.code === 'pack_changed') {
    toast(t('pack.before_play'));
    sync(false);
    state.playAfterSync = true;
    return;
  }
  if (r && r.code === 'launch_options') {
    // Only Steam's launch options are missing: the set-up block says what to paste, and Play stays ready.
    setError({ code: 'launch_options', raw: String(r.error || ''), detail: '' });
    renderHero();
    return;
  }
  if (!r || r.ok !== true) {
    const text = r && r.error ? String(r.error) : '';
    showError({ code: (r && r.code) || 'launch', message: text, detail: text });
    return;
  }
  onLaunched({ vanilla: !!vanilla });
}

// The page's side of a sync that starts: the sync phase with an empty ledger.
function beginSync(verify) {
  state.phase = 'sync';
  state.playAfterSync = false;  // a Play plays at the end of its own sync only
  setError(null);
  state.ledger = new Map();
  ledgerCurrent = '';
  state.ledgerOpen = false;
  state.term.progress = {};
  setBar(0);
  changesHidden = true;
  renderChanges();
  const key = verify ? 'ledger.verify' : 'ledger.sync';
  state.note = { key: key };
  state.count = '';
  termPush(Date.now(), '· ', 'sys', key);
  renderHero();
  renderLedger();
  renderProfileCell();
  renderOtherViews();
}

// Runs a call that makes the native side start a sync (a reinstall). Its first event takes the page into
// a verifying sync; when the call answers success before any event came, the page enters it itself, so
// that Play is off from the start.
export async function whileNativeSyncStarts(call) {
  const seen = syncEvents;
  nativeSyncAsked = true;
  const r = await call();
  nativeSyncAsked = false;
  if (r && syncEvents === seen) beginSync(true);
  return r;
}

export function sync(verify) {
  beginSync(verify);
  api.tavrin_sync(!!verify);
}

export async function verifyFiles() {
  if (state.phase === 'sync' || state.phase === 'launch') return;
  let r = null;
  try { r = await api.tavrin_checkUpdate(); } catch (e) { r = null; }
  if (r && r.ok === true && r.version) {
    toast(t('update.verify', { v: r.version }));
    let u = null;
    try { u = await api.tavrin_update(true); } catch (e) { u = { ok: false, error: String(e && e.message || e) }; }
    if (!u || u.ok !== true) {
      toast(failureText(u, 'err.launch'));
      sync(true);
    }
    return;
  }
  sync(true);
}

export function onPack(p) {
  if (state.phase === 'sync' || state.phase === 'launch') return;
  const v = p.version != null ? String(p.version) : '';
  if (p.running === true) {
    toast(t('pack.later', { v: v }));
    return;
  }
  toast(t('pack.updated', { v: v }));
  sync(false);
}

// The estimate holds the window for up to a minute natively, so the start sequence and the welcome block
// share one request.
let estimateAsked = null;
export function askEstimate() {
  if (!estimateAsked) {
    estimateAsked = api.tavrin_estimateDownload().then(r => {
      if (r && r.ok === true) {
        state.estimate = r;
        renderWelcomeSize();
        renderReinstall();
      }
    }, () => {});
  }
  return estimateAsked;
}

export function showWelcome() {
  $('welcome').hidden = false;
  renderWelcomeSize();
  askEstimate();
}

export function renderWelcomeSize() {
  const e = state.estimate;
  setText('welcome-size', e && e.count > 0 ? t('welcome.size', { n: e.count, gb: fixed((Number(e.bytes) || 0) / GiB, 1) }) : t('welcome.size.unknown'));
}

let pwShown = false;

export function renderPwEye() {
  const eye = $('pw-eye');
  $('pw').type = pwShown ? 'text' : 'password';
  eye.setAttribute('aria-pressed', pwShown ? 'true' : 'false');
  eye.title = t(pwShown ? 'pw.hide' : 'pw.show');
  eye.setAttribute('aria-label', eye.title);
}

export function renderPwHint() {
  const empty = $('pw').value.trim() === '';
  const hint = $('pw-hint');
  hint.textContent = t(empty ? 'pw.missing' : 'pw.hint');
  hint.classList.toggle('warn', empty);
}

// The message that Play shows for a blank field is stale once the field holds a password.
function clearPasswordError() {
  if (state.error && state.error.code === 'no_password' && !state.error.raw) {
    setError(null);
    renderError();
  }
}

function onPasswordInput() {
  api.tavrin_setPassword($('pw').value.trim());
  if ($('pw').value.trim() !== '') clearPasswordError();
  renderPwHint();
  renderChatState();
}

export function attachPlay() {
  $('btn-play').addEventListener('click', () => play(false));
  $('btn-verify').addEventListener('click', verifyFiles);
  $('btn-vanilla').addEventListener('click', () => play(true));
  $('btn-err-diag').addEventListener('click', exportReport);
  $('btn-err-copy').addEventListener('click', copyReport);
  $('btn-setup-copy').addEventListener('click', copySetupLine);
  $('err-toggle').addEventListener('click', () => { errOpen = !errOpen; renderError(); });
  $('btn-changes-hide').addEventListener('click', () => { changesHidden = true; renderChanges(); });
  $('btn-welcome-start').addEventListener('click', () => { $('welcome').hidden = true; sync(false); });
  $('ledger-toggle').addEventListener('click', () => { state.ledgerOpen = !state.ledgerOpen; renderLedger(); });
  $('ledger-journal').addEventListener('click', () => setTerm(true));
  $('pw').addEventListener('input', onPasswordInput);
  $('pw-eye').addEventListener('click', () => { pwShown = !pwShown; renderPwEye(); });
  // The summary's time-ago text ages without any event.
  setInterval(() => {
    if (state.phase !== 'sync' && state.manifest) renderLedger();
  }, LEDGER_TICK_MS);
}
