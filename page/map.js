// The map view: the community site's live map in a frame, with keys forwarded to it.
import { state } from './state.js';
import { t } from './i18n.js';
import { $, typing, setText } from './dom.js';
import { api } from './bridge.js';
import { onServer, dayInfo } from './server.js';

const MAP_SLOW_MS = 20000;
let mapSlow = false;
// What the address in the frame has shown so far: the frame's load event, and the map page's message that
// it is there.
let mapLoaded = false;
let mapHere = false;

export function mapPageURL() {
  const info = state.info || {};
  const base = state.lang === 'en' && info.map_url_en ? info.map_url_en : info.map_url || '';
  return base ? base + state.mapPage : '';
}

export function ensureMap() {
  if (!state.mapSrc && state.info && state.info.map_url) loadMap(mapPageURL());
}

export function loadMap(url) {
  if (!url) return;
  state.mapSrc = url;
  mapSlow = false;
  mapLoaded = false;
  mapHere = false;
  $('map-loading').hidden = false;
  renderMapLoading();
  clearTimeout(state.mapTimer);
  state.mapTimer = setTimeout(() => { mapSlow = true; renderMapLoading(); }, MAP_SLOW_MS);
  $('map-frame').src = url;
}

function renderMapLoading() {
  setText('map-loading-text', t(mapSlow ? 'map.slow' : 'map.loading'));
  $('map-loading').classList.toggle('slow', mapSlow);
}

function onMapLoad() {
  if (!state.mapSrc) return;
  mapLoaded = true;
  showMap();
}

// The map page, once loaded, says that it is there with a message to its parent ({ tavrin: "map" }): the
// frame's load event cannot tell it from the engine's own error page for an unreachable site, which fires
// it too.
function onMapMessage(e) {
  const frame = $('map-frame').contentWindow;
  if (!frame || e.source !== frame || !e.data || e.data.tavrin !== 'map' || e.origin !== mapOrigin()) return;
  mapHere = true;
  showMap();
}

// The map is shown, and takes the focus, once its frame has loaded and the map page has said it is there,
// in whichever order the two come.
function showMap() {
  if (!mapLoaded || !mapHere) return;
  clearTimeout(state.mapTimer);
  $('map-loading').hidden = true;
  focusMap();
}

// The origin of the map's address, or '' when it has none.
function mapOrigin() {
  try {
    const origin = new URL(state.mapSrc).origin;
    return origin === 'null' ? '' : origin;
  } catch (err) {
    return '';
  }
}

function reloadMap() {
  if (!state.mapSrc) { ensureMap(); return; }
  const url = state.mapSrc.replace(/([?&])r=\d+&?/, '$1').replace(/[?&]$/, '');
  loadMap(url + (url.includes('?') ? '&' : '?') + 'r=' + Date.now());
}

function setMapPage(page) {
  state.mapPage = page;
  renderMap();
  if (state.mapSrc || state.view === 'map') loadMap(mapPageURL());
}

export function focusMap() {
  if (state.view === 'map' && state.mapSrc) $('map-frame').focus({ preventScroll: true });
}

const MAP_KEYS = ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', ' '];

export function forwardKey(e) {
  if (state.view !== 'map' || !state.mapSrc || state.term.open || typing(e.target)) return;
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  const origin = mapOrigin();
  if (!origin) return;
  const frame = $('map-frame').contentWindow;
  if (frame) frame.postMessage({ tavrin: 'key', type: e.type, key: e.key, code: e.code, shiftKey: e.shiftKey }, origin);
  if (e.type === 'keydown' && MAP_KEYS.includes(e.key) && !(e.target && e.target.closest && e.target.closest('button'))) e.preventDefault();
}

export function renderMap() {
  const s = state.status;
  const di = dayInfo();
  const day = $('map-day');
  day.hidden = !(di && di.day != null);
  if (!day.hidden) day.textContent = t('map.day', { n: di.day });
  const players = $('map-players');
  players.hidden = !s;
  if (s) players.textContent = t('map.players', { n: s.players && s.players.count != null ? s.players.count : 0 });
  $('map-offline').hidden = !(s && s.server && s.server.online === false);
  for (const b of document.querySelectorAll('[data-map-page]')) {
    b.setAttribute('aria-pressed', b.getAttribute('data-map-page') === state.mapPage ? 'true' : 'false');
  }
  renderMapLoading();
}

async function retryMap() {
  try {
    const s = await api.tavrin_serverStatus();
    if (s && typeof s === 'object') onServer(s);
  } catch (e) { /* keep the last status */ }
  reloadMap();
}

export function attachMap() {
  $('map-frame').addEventListener('load', onMapLoad);
  window.addEventListener('message', onMapMessage);
  $('btn-map-reload').addEventListener('click', reloadMap);
  $('btn-map-retry').addEventListener('click', retryMap);
  $('btn-map-browser').addEventListener('click', () => { if (state.info && state.info.map_url) api.tavrin_openURL(state.info.map_url); });
  for (const b of document.querySelectorAll('[data-map-page]')) b.addEventListener('click', () => setMapPage(b.getAttribute('data-map-page')));
}
