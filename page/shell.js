// The page's frame: navigation, language, the top bar and the keyboard.
import { state } from './state.js';
import { t } from './i18n.js';
import { tsMs, fmtClock } from './format.js';
import { $, typing } from './dom.js';
import { toast } from './toast.js';
import { api, guarded, openTarget } from './bridge.js';
import { termRelang, setTerm, termTab } from './terminal.js';
import { renderPackChip, renderHero, renderVersions, renderLedger, renderChanges, play, renderWelcomeSize, renderPwEye, renderPwHint } from './play.js';
import { renderSide, renderServer } from './server.js';
import { mapPageURL, ensureMap, loadMap, focusMap, forwardKey, renderMap } from './map.js';
import { renderChatBadge, scrollChatToBottom, renderChatState } from './chat.js';
import { renderModpack } from './modpack.js';
import { renderCacheSize, renderCharacters, renderReinstall, renderRollback } from './settings.js';
import { renderHelp } from './help.js';

const VIEWS = ['play', 'modpack', 'server', 'map', 'chat', 'settings', 'help'];

export function setView(view) {
  if (!VIEWS.includes(view)) return;
  state.view = view;
  $('app').setAttribute('data-view', view);
  for (const b of document.querySelectorAll('.rail-btn')) {
    const on = b.getAttribute('data-view') === view;
    b.classList.toggle('on', on);
    if (on) b.setAttribute('aria-current', 'page'); else b.removeAttribute('aria-current');
  }
  for (const s of document.querySelectorAll('section.view')) s.hidden = s.getAttribute('data-view') !== view;
  if (view === 'map') { ensureMap(); focusMap(); }
  if (view === 'chat') {
    state.chatUnread = 0;
    renderChatBadge();
    scrollChatToBottom();
  }
}

export function setLang(lang) {
  state.lang = lang === 'en' ? 'en' : 'ru';
  $('set-lang').value = state.lang;
  applyI18n();
  if (state.mapSrc) loadMap(mapPageURL());
  api.tavrin_setSetting('lang', state.lang);
}

export function applyI18n() {
  document.documentElement.lang = state.lang;
  for (const node of document.querySelectorAll('[data-i18n]')) {
    const text = t(node.getAttribute('data-i18n'));
    if (node.textContent !== text) node.textContent = text;
  }
  const langBtn = $('lang');
  langBtn.textContent = state.lang === 'ru' ? 'EN' : 'RU';
  // The name holds the visible letters, so that speech input finds the button by them.
  langBtn.setAttribute('aria-label', langBtn.textContent + ' — ' + t('top.lang'));
  langBtn.title = t('top.lang');
  $('btn-term').title = t('top.term');
  $('btn-term').setAttribute('aria-label', t('top.term'));
  $('btn-term-close').title = t('btn.close.term');
  $('btn-term-close').setAttribute('aria-label', t('btn.close.term'));
  $('map-frame').title = t('map.title');
  $('map-pages').setAttribute('aria-label', t('map.title'));
  $('chat-list').setAttribute('aria-label', t('chat.title'));
  $('term-handle').setAttribute('aria-label', t('term.resize'));
  for (const b of document.querySelectorAll('.rail-btn')) b.title = t('nav.' + b.getAttribute('data-view'));
  renderCacheSize();
  renderHelp();
  renderCharacters();
  renderHero();
  renderVersions();
  renderLedger();
  renderChanges();
  renderServerChip();
  renderPackChip();
  renderWelcomeSize();
  renderServer();
  renderSide();
  renderModpack();
  renderMap();
  renderChatState();
  renderPwEye();
  renderPwHint();
  if (state.term.open) termRelang();
  renderRollback();
  renderReinstall();
  renderUpdate();
}

export function renderServerChip() {
  const chip = $('chip-server');
  const s = state.status;
  let cls = 'grey';
  let text;
  if (!s) {
    text = t(state.statusAsked ? 'server.unknown' : 'server.checking');
  } else if (s.maintenance && typeof s.maintenance === 'object' && s.maintenance.at != null) {
    cls = 'amber';
    const reason = s.maintenance.reason;
    const key = reason === 'mods' ? 'maint.mods' : reason === 'game' ? 'maint.game' : 'maint.other';
    text = t(key, { t: fmtClock(tsMs(s.maintenance.at), false) });
  } else if (!s.server || s.server.online !== true) {
    cls = 'red';
    text = t('server.offline');
  } else {
    cls = 'green';
    const p = s.players || {};
    text = t('server.online') + ' · ' + (p.count != null ? p.count : 0) + ' / ' + (s.server.max_players != null ? s.server.max_players : '?') +
      (s.server.version != null ? ' · ' + s.server.version : '');
  }
  chip.setAttribute('data-state', cls);
  chip.querySelector('.chip-text').textContent = text;
  chip.title = text;
}

export function renderUpdate() {
  const v = state.info && typeof state.info.update === 'string' ? state.info.update : '';
  const pill = $('top-update');
  pill.hidden = !v;
  if (v) pill.textContent = t(state.info.packaged === true ? 'top.update_packaged' : 'top.update', { v: v });
  $('btn-update').hidden = !v;
}

export function onUpdate(p) {
  if (!state.info) return;
  state.info.update = typeof p.version === 'string' ? p.version : '';
  renderUpdate();
  renderServer();
}

export function onTray(p) {
  if (p.hidden === false) renderServerChip();
}

// On success the launcher restarts and no answer arrives; a failure replaces the toast with its text. A
// launcher installed as a system package does not replace itself: the community site, where the new
// package is, opens instead.
export async function startUpdate() {
  if (state.info && state.info.packaged === true) {
    toast(t('update.packaged'));
    openTarget('site');
    return;
  }
  toast(t('update.started'));
  await guarded(() => api.tavrin_update(false), 'err.launch');
}

function onKeyDown(e) {
  if (e.key === 'Tab' && state.term.open && $('term').contains(e.target)) {
    termTab(e);
    return;
  }
  if (e.code === 'Backquote' && !typing(e.target) && !e.ctrlKey && !e.altKey && !e.metaKey) {
    e.preventDefault();
    setTerm(!state.term.open);
    return;
  }
  if (e.key === 'Escape' && state.term.open) {
    setTerm(false);
    return;
  }
  if (e.key === 'Enter' && state.phase === 'ready') {
    const target = e.target;
    const inPw = target === $('pw');
    const free = state.view === 'play' && !typing(target) && !(target && target.closest && target.closest('button, a[href], #term'));
    if (inPw || free) {
      e.preventDefault();
      play(false);
      return;
    }
  }
  forwardKey(e);
}

// The shell's controls: the rail, the language, the top bar, the folder and site links, the keyboard.
export function attachShell() {
  for (const b of document.querySelectorAll('.rail-btn')) b.addEventListener('click', () => setView(b.getAttribute('data-view')));
  $('lang').addEventListener('click', () => setLang(state.lang === 'ru' ? 'en' : 'ru'));
  $('set-lang').addEventListener('change', () => setLang($('set-lang').value));
  $('top-update').addEventListener('click', startUpdate);
  for (const b of document.querySelectorAll('[data-open]')) b.addEventListener('click', () => openTarget(b.getAttribute('data-open')));
  $('link-site').addEventListener('click', e => { e.preventDefault(); openTarget('site'); });
  document.addEventListener('keydown', onKeyDown);
  document.addEventListener('keyup', forwardKey);
}
