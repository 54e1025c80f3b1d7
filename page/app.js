// The page's script: the start sequence. Bundled with every module it reaches into the one app.js the
// launcher serves (scripts/page-assets).
import { state, clientMods } from './state.js';
import { I18N, t, modsWord } from './i18n.js';
import { pad2, tsMs, fmtClock, fixed, fmtMb, fmtBytes, fmtPair, ago } from './format.js';
import { $, setText } from './dom.js';
import { native, mock, api } from './bridge.js';
import { setView, setLang, applyI18n, renderServerChip, renderUpdate, attachShell } from './shell.js';
import { termPush, attachTerminal, loadJournal } from './terminal.js';
import { showError, play, sync, autoplay, askEstimate, showWelcome, attachPlay } from './play.js';
import { onServer, dayInfo, attachServer } from './server.js';
import { attachMap } from './map.js';
import { loadChat, addChat, attachChat } from './chat.js';
import { thunderstoreURL, loadDocs, attachModpack } from './modpack.js';
import { fillSettings, loadBackups, attachSettings } from './settings.js';
import { attachHelp } from './help.js';
import './events.js';

async function start() {
  attachShell();
  attachTerminal();
  attachPlay();
  attachServer();
  attachMap();
  attachChat();
  attachModpack();
  attachSettings();
  attachHelp();
  if (!native && !mock) {
    applyI18n();
    setView('play');
    showError({ code: 'no_bridge', message: 'the launcher bridge is missing' });
    return;
  }
  let info = null;
  try { info = await api.tavrin_getState(); } catch (e) { info = null; }
  if (!info || typeof info !== 'object') info = {};
  if (!info.settings || typeof info.settings !== 'object') info.settings = {};
  state.info = info;
  state.lang = info.settings.lang === 'en' ? 'en' : 'ru';
  state.cacheMb = Number(info.cache_mb) || 0;

  fillSettings();
  renderUpdate();
  if (info.password_set === true) $('pw').value = typeof info.password === 'string' ? info.password : '';
  const host = hostOf(info.site);
  setText('link-site', host);

  applyI18n();
  setView('play');

  await loadJournal();

  if (info.first_run === true && info.verify_on_boot !== true) showWelcome();
  else sync(info.verify_on_boot === true);

  // What the site answers slowly comes after the sync has started, each on its own: none waits for
  // another.
  api.tavrin_serverStatus().then(s => { if (s && typeof s === 'object') onServer(s); }, () => {}).then(() => {
    state.statusAsked = true;
    if (!state.status) renderServerChip();  // the chip falls back to "unknown"
    autoplay();  // a ready that came first waited for this
  });
  loadDocs();
  loadChat();
  askEstimate();
  loadBackups();
}

function hostOf(url) {
  try { return new URL(url).hostname; } catch (e) { return ''; }
}

// Where the page runs on the browser mock (the page tests, the screenshots), its state and functions are
// reachable from outside.
if (mock) {
  window.__tavrin_page = {
    I18N, state, mock, t, modsWord, pad2, tsMs, fmtClock, fixed, fmtMb, fmtBytes, fmtPair, ago, clientMods,
    termPush, setLang, setView, sync, play, dayInfo, thunderstoreURL, addChat, onServer
  };
}

start();
