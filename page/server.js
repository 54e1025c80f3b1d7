// The server status: the server view, the side panel and the sun glow behind every view.
import { state, clientMods } from './state.js';
import { t, modsWord } from './i18n.js';
import { tsMs, ago, fmtInt } from './format.js';
import { $, el, setText } from './dom.js';
import { renderServerChip } from './shell.js';
import { buildMatch, renderVersions } from './play.js';
import { renderMap } from './map.js';

export function onServer(s) {
  state.status = s;
  renderVersions();
  renderSide();
  renderServer();
  renderServerChip();
  renderSun();
  renderMap();
}

const BIOMES_EN = {
  'Луга': 'Meadows', 'Чёрный лес': 'Black Forest', 'Черный лес': 'Black Forest', 'Болота': 'Swamp', 'Горы': 'Mountains',
  'Равнины': 'Plains', 'Мглистые земли': 'Mistlands', 'Пепельные земли': 'Ashlands', 'Дальний север': 'Deep North', 'Океан': 'Ocean'
};
const RING = 151;

function num(x) { return typeof x === 'number' && isFinite(x) ? x : null; }

export function dayInfo() {
  const s = state.status;
  if (!s || !s.world || typeof s.world !== 'object') return null;
  const w = s.world;
  const f = num(w.time_frac);
  let sub = '';
  if (f != null) {
    if (f < 0.25) sub = t('day.sunrise', { m: Math.round((0.25 - f) * 30) });
    else if (f < 0.75) sub = t('day.sunset', { m: Math.round((0.75 - f) * 30) });
    else sub = t('day.night');
  }
  if (w.season != null) sub += (sub ? ' · ' : '') + t('season.' + w.season);
  return { day: w.day, f: f, sub: sub };
}

function playerRow(p) {
  const name = typeof p === 'string' ? p : p && p.name != null ? String(p.name) : '';
  const row = el('div', 'player');
  const letters = name.replace(/[^\p{L}\p{N}]/gu, '').slice(0, 2).toUpperCase();
  row.appendChild(el('span', 'avatar', letters || '??'));
  const who = el('div', 'player-who');
  who.appendChild(el('div', 'player-name', name));
  const biome = p && typeof p === 'object' && p.biome ? String(p.biome) : '';
  if (biome) who.appendChild(el('div', 'player-biome', state.lang === 'en' ? BIOMES_EN[biome] || biome : biome));
  row.appendChild(who);
  if (p && typeof p === 'object' && p.since != null) {
    row.appendChild(el('span', 'player-since mono', ago(tsMs(p.since)).replace(' назад', '').replace(' ago', '')));
  }
  return row;
}

function renderPlayers(box) {
  box.textContent = '';
  const s = state.status;
  if (!s) return;
  const list = s.players && Array.isArray(s.players.online) ? s.players.online : [];
  if (!list.length) { box.appendChild(el('div', 'players-empty', t('empty.players'))); return; }
  for (const p of list) box.appendChild(playerRow(p));
}

function kvRows(box, items, mono) {
  box.textContent = '';
  for (const [label, value, monoValue] of items) {
    if (value == null) continue;
    box.appendChild(el('dt', null, label));
    box.appendChild(el('dd', mono || monoValue ? 'mono' : null, String(value)));
  }
}

export function renderSide() {
  const s = state.status;
  setText('side-count', s && s.players ? String(s.players.count != null ? s.players.count : 0) : '—');
  renderPlayers($('side-players'));
  const di = dayInfo();
  setText('side-day', di && di.day != null ? t('k.day') + ' ' + di.day : '—');
  setText('side-daysub', di && di.sub ? di.sub : '—');
  const f = di ? di.f : null;
  $('ring-arc').setAttribute('stroke-dashoffset', String(f != null ? RING - RING * f : RING));
  const dot = $('ring-dot');
  dot.toggleAttribute('hidden', f == null);
  if (f != null) {
    const a = f * 2 * Math.PI - Math.PI / 2;
    dot.setAttribute('cx', (30 + 24 * Math.cos(a)).toFixed(2));
    dot.setAttribute('cy', (30 + 24 * Math.sin(a)).toFixed(2));
  }
  const w = s && s.world ? s.world : {};
  kvRows($('side-kv'), [
    [t('k.seed'), w.seed != null && w.seed !== '' ? w.seed : null, true],
    [t('k.bosses'), w.bosses_defeated != null && w.bosses_total != null ? w.bosses_defeated + ' / ' + w.bosses_total : null],
    [t('k.built'), num(w.built_pieces) != null ? fmtInt(w.built_pieces) : null],
    [t('k.raids'), w.raids === true ? t('on') : w.raids === false ? t('off') : null]
  ]);
}

let chronOpen = false;

function healthCell(label, dot, value, sub) {
  const cell = el('div', 'hcell');
  const head = el('div', 'hcell-head');
  const d = el('span', 'cell-dot');
  d.setAttribute('data-state', dot);
  head.appendChild(d);
  head.appendChild(el('span', null, label));
  cell.appendChild(head);
  cell.appendChild(el('div', 'hcell-val', value));
  const subNode = el('div', 'hcell-sub', sub);
  subNode.title = sub;
  cell.appendChild(subNode);
  return cell;
}

export function renderServer() {
  const info = state.info || {};
  const s = state.status;
  setText('srv-addr', info.host ? info.host + ':' + info.port : '');
  const health = $('srv-health');
  health.textContent = '';
  const srv = s && s.server ? s.server : null;
  let srvSub = '';
  if (srv && srv.online === true) {
    const p = s.players || {};
    srvSub = (p.count != null ? p.count : 0) + '/' + (srv && srv.max_players != null ? srv.max_players : '?') +
      (srv && srv.version != null ? ' · ' + srv.version : '');
    const fps = s.perf ? num(s.perf.fps) : null;
    if (fps) srvSub += ' · ' + Math.round(fps) + ' fps';
  }
  const online = !!(srv && srv.online === true);
  health.appendChild(healthCell(t('h.server'), !s ? 'grey' : online ? 'plain' : 'red', !s ? '—' : t(online ? 'h.online' : 'h.offline'), srvSub));
  const match = buildMatch();
  health.appendChild(healthCell(t('h.game'), match === 'mismatch' ? 'amber' : match === 'match' ? 'plain' : 'grey', $('st-game').textContent,
    t(match === 'mismatch' ? 'status.mismatch' : match === 'match' ? 'status.match' : 'status.unknown')));
  const n = state.manifest ? clientMods(state.manifest) : null;
  const at = state.lastSync;
  health.appendChild(healthCell(t('h.profile'), state.phase === 'error' ? 'red' : state.phase === 'sync' ? 'amber' : n != null ? 'plain' : 'grey',
    n != null ? n + ' ' + modsWord(n) : '—', at ? t('ledger.done', { ago: ago(at) }) : ''));
  const upd = info.update || '';
  health.appendChild(healthCell(t('h.launcher'), upd ? 'amber' : info.version ? 'plain' : 'grey', info.version ? 'v' + info.version : '—',
    upd ? t('h.update', { v: upd }) : t('h.latest')));

  renderPlayers($('srv-players'));
  const di = dayInfo();
  const w = s && s.world && typeof s.world === 'object' ? s.world : null;
  const saved = s && s.save && s.save.last_at != null ? ago(tsMs(s.save.last_at)) : '—';
  kvRows($('srv-world'), w ? [
    [t('k.day'), di && di.day != null ? di.day + (di.sub ? ' · ' + di.sub : '') : '—'],
    [t('k.seed'), w.seed != null && w.seed !== '' ? w.seed : null, true],
    [t('k.bosses'), w.bosses_defeated != null && w.bosses_total != null ? w.bosses_defeated + ' / ' + w.bosses_total : '—'],
    [t('k.built'), num(w.built_pieces) != null ? fmtInt(w.built_pieces) : '—'],
    [t('k.raids'), t(w.raids === false ? 'off' : 'on')],
    [t('k.saved'), saved]
  ] : []);

  const log = state.manifest && Array.isArray(state.manifest.changelog) ? state.manifest.changelog.slice(0, 12) : [];
  setText('srv-chron-count', String(log.length));
  const toggle = $('srv-chron-toggle');
  toggle.disabled = log.length === 0;
  if (!log.length) chronOpen = false;
  toggle.setAttribute('aria-expanded', chronOpen ? 'true' : 'false');
  const list = $('srv-chron');
  list.hidden = !chronOpen;
  list.textContent = '';
  const en = state.lang === 'en';
  for (const e of log) {
    const li = el('li');
    li.appendChild(el('span', 'chron-date mono', e.date || ''));
    const body = el('div', 'chron-body');
    body.appendChild(el('b', null, (en && e.title_en) || e.title || ''));
    const text = (en && e.text_en) || e.text || '';
    if (text) body.appendChild(el('p', null, text));
    li.appendChild(body);
    list.appendChild(li);
  }
}

function toggleChronicle() {
  chronOpen = !chronOpen;
  renderServer();
}

function renderSun() {
  const di = dayInfo();
  if (!di || di.f == null) return;
  const f = di.f;
  const night = f < 0.2 || f > 0.8;
  const warm = f < 0.33 || f > 0.66;
  const x = 20 + (f < 0.25 ? 0 : f > 0.75 ? 100 : (f - 0.25) * 200);
  const y = night ? 90 : 60 - Math.sin((f - 0.25) * 2 * Math.PI) * 50;
  const root = document.documentElement.style;
  root.setProperty('--sun-x', x.toFixed(1) + '%');
  root.setProperty('--sun-y', y.toFixed(1) + '%');
  root.setProperty('--sun-c', night ? '143, 209, 245' : warm ? '226, 169, 63' : '255, 236, 200');
  root.setProperty('--sun-a', String(night ? 0.08 : warm ? 0.16 : 0.12));
  root.setProperty('--map-a', String(night ? 0.18 : 0.3));
}

export function attachServer() {
  $('srv-chron-toggle').addEventListener('click', toggleChronicle);
}
