/*
 * Holds the whole live map as one HTML template and fills in its view and language for each
 * request. In the browser the page draws its island once to a hidden canvas, then reads
 * ../stats.json at once and every five seconds, so it must be served one folder below that file.
 * Each answer replaces the script's status, from which the side panel and the markers are redrawn;
 * if a fetch fails, the last status stays. Keys, pressed in the page or forwarded by the parent
 * window, change the shared pan and zoom state and redraw without a new fetch.
 */
#include "map_page.hpp"

#include <string_view>

namespace tavrin::sample {

namespace {

// One page for all four views; the view and the language are set where the page says __VIEW__ and __LANG__.
constexpr std::string_view kPage = R"HTML(<!doctype html>
<html lang="__LANG__">
<head>
<meta charset="utf-8">
<title>Tavrin Plus map</title>
<style>
  html, body { margin: 0; height: 100%; background: #0b1620; color: #e8e2d0; font: 13px/1.4 system-ui, sans-serif; overflow: hidden; }
  canvas { display: block; width: 100%; height: 100%; outline: none; }
  .box { position: absolute; background: rgba(10, 18, 26, .82); border: 1px solid rgba(232, 226, 208, .18); border-radius: 8px; padding: 8px 12px; }
  #title { top: 12px; left: 12px; font-weight: 600; }
  #title small { display: block; font-weight: 400; opacity: .7; }
  #hud { bottom: 12px; left: 12px; opacity: .85; }
  #key { bottom: 12px; right: 12px; font-family: ui-monospace, monospace; }
  #side { top: 12px; right: 12px; min-width: 180px; }
  #side div { padding: 2px 0; }
  #side b { color: #e2a93f; }
</style>
</head>
<body>
<canvas id="map" tabindex="0"></canvas>
<div id="title" class="box"></div>
<div id="side" class="box" hidden></div>
<div id="hud" class="box"></div>
<div id="key" class="box" hidden></div>
<script>
'use strict';
const VIEW = '__VIEW__', EN = '__LANG__' === 'en';
const T = EN ? {
  title: 'Tavrin Plus — live map', world: 'World', portals: 'Portals', players: 'Players online', day: 'day', seed: 'seed',
  bosses: 'bosses', nobody: 'nobody online', down: 'the server is down',
  hud: '← ↑ → ↓ pan (Shift: faster) · + − zoom · Space: centre', key: 'key'
} : {
  title: 'Tavrin Plus — живая карта', world: 'Мир', portals: 'Порталы', players: 'Игроки онлайн', day: 'день', seed: 'сид',
  bosses: 'боссы', nobody: 'никого нет', down: 'сервер недоступен',
  hud: '← ↑ → ↓ сдвиг (Shift — быстрее) · + − масштаб · Пробел — в центр', key: 'клавиша'
};
const BIOME_EN = { 'Луга': 'Meadows', 'Чёрный лес': 'Black Forest', 'Болота': 'Swamp', 'Горы': 'Mountains', 'Равнины': 'Plains',
  'Мглистые земли': 'Mistlands', 'Пепельные земли': 'Ashlands', 'Океан': 'Ocean' };
const BIOMES = { 'Луга': [0.1, 0.3], 'Чёрный лес': [0.3, 0.5], 'Болота': [0.45, 0.6], 'Горы': [0.5, 0.7], 'Равнины': [0.6, 0.8],
  'Мглистые земли': [0.7, 0.9], 'Пепельные земли': [0.85, 0.95], 'Океан': [0.95, 1.05] };
const PORTALS = [['Дом', 0.02, 0.03], ['Болото', -0.33, 0.41], ['Горы', 0.46, -0.22], ['Равнины', -0.58, -0.47], ['Торговец', 0.21, 0.62]];

// The world: a round island of value noise, coloured by distance from the centre and by height.
const N = 512, world = document.createElement('canvas');
world.width = world.height = N;
function rand(x, y) { const s = Math.sin(x * 127.1 + y * 311.7) * 43758.5453; return s - Math.floor(s); }
function noise(x, y) {
  const xi = Math.floor(x), yi = Math.floor(y), xf = x - xi, yf = y - yi, u = xf * xf * (3 - 2 * xf), v = yf * yf * (3 - 2 * yf);
  const a = rand(xi, yi), b = rand(xi + 1, yi), c = rand(xi, yi + 1), d = rand(xi + 1, yi + 1);
  return a + (b - a) * u + (c - a) * v + (a - b - c + d) * u * v;
}
function fbm(x, y) { let s = 0, a = 0.5; for (let i = 0; i < 5; i++) { s += a * noise(x, y); x *= 2; y *= 2; a /= 2; } return s; }
(function draw() {
  const ctx = world.getContext('2d'), img = ctx.createImageData(N, N);
  for (let y = 0; y < N; y++) for (let x = 0; x < N; x++) {
    const nx = x / N * 2 - 1, ny = y / N * 2 - 1, r = Math.hypot(nx, ny), h = fbm(nx * 4 + 9, ny * 4 + 3) - r * 0.55;
    const band = r + (fbm(nx * 3, ny * 3) - 0.5) * 0.25;
    let c;
    if (r > 1) c = [11, 22, 32];
    else if (r > 0.98 || h < 0.05) c = [24, 58, 86 + 40 * Math.max(0, h + 0.3)];
    else if (h < 0.08) c = [196, 183, 140];
    else if (band > 0.3 && h > 0.36) c = [228, 232, 236];
    else if (ny < -0.8) c = [200, 220, 235];
    else if (ny > 0.8) c = [110, 40, 30];
    else if (band < 0.3) c = [96, 140, 60];
    else if (band < 0.5) c = [38, 70, 40];
    else if (band < 0.6) c = [84, 80, 52];
    else if (band < 0.8) c = [176, 160, 84];
    else c = [96, 88, 110];
    const shade = 0.85 + 0.3 * (fbm(nx * 16, ny * 16) - 0.5);
    const i = (y * N + x) * 4;
    img.data[i] = c[0] * shade; img.data[i + 1] = c[1] * shade; img.data[i + 2] = c[2] * shade; img.data[i + 3] = 255;
  }
  ctx.putImageData(img, 0, 0);
})();

const canvas = document.getElementById('map'), view = { x: 0, y: 0, zoom: 1 };
let status = null;
function hash(s) { let h = 2166136261; for (const ch of s) h = Math.imul(h ^ ch.codePointAt(0), 16777619); return (h >>> 0) / 4294967296; }
function playerAt(p) {
  const band = BIOMES[p.biome] || [0.1, 0.9], a = hash(p.name) * Math.PI * 2, r = band[0] + (band[1] - band[0]) * hash(p.name + '/');
  return [Math.cos(a) * r, Math.sin(a) * r];
}
function render() {
  const w = canvas.width = canvas.clientWidth * devicePixelRatio, h = canvas.height = canvas.clientHeight * devicePixelRatio;
  const ctx = canvas.getContext('2d'), size = Math.min(w, h) * 0.92 * view.zoom;
  const toScreen = (x, y) => [w / 2 + (x - view.x) * size / 2, h / 2 + (y - view.y) * size / 2];
  ctx.fillStyle = '#0b1620'; ctx.fillRect(0, 0, w, h);
  const [left, top] = toScreen(-1, -1);
  ctx.imageSmoothingEnabled = true;
  ctx.drawImage(world, left, top, size, size);
  ctx.font = (12 * devicePixelRatio) + 'px system-ui, sans-serif';
  const mark = (x, y, color, label) => {
    const [sx, sy] = toScreen(x, y);
    ctx.fillStyle = color; ctx.strokeStyle = '#0b1620'; ctx.lineWidth = 2 * devicePixelRatio;
    ctx.beginPath(); ctx.arc(sx, sy, 5 * devicePixelRatio, 0, Math.PI * 2); ctx.fill(); ctx.stroke();
    ctx.fillStyle = '#f4efe0'; ctx.fillText(label, sx + 8 * devicePixelRatio, sy + 4 * devicePixelRatio);
  };
  if (VIEW === 'portals') for (const [name, x, y] of PORTALS) mark(x, y, '#8fd1f5', name);
  const online = status && status.players && Array.isArray(status.players.online) ? status.players.online : [];
  if (VIEW !== 'portals') for (const p of online) { const [x, y] = playerAt(p); mark(x, y, '#e2a93f', p.name); }
}
function text(el, html) { document.getElementById(el).innerHTML = html; }
function esc(s) { return String(s).replace(/[&<>"]/g, c => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]); }
function panel() {
  const s = status, side = document.getElementById('side');
  const world = s && s.world ? s.world : {};
  text('title', esc(T.title) + '<small>' + (world.day ? esc(T.day) + ' ' + esc(world.day) : '') +
       (s && s.server && s.server.online === false ? ' · ' + esc(T.down) : '') + '</small>');
  side.hidden = VIEW === '';
  if (VIEW === 'world') {
    side.innerHTML = '<div><b>' + esc(T.world) + '</b></div><div>' + esc(T.seed) + ': ' + esc(world.seed || '—') + '</div><div>' +
      esc(T.bosses) + ': ' + ((world.bosses || []).length) + ' / 8</div>';
  } else if (VIEW === 'players') {
    const online = s && s.players && Array.isArray(s.players.online) ? s.players.online : [];
    side.innerHTML = '<div><b>' + esc(T.players) + '</b></div>' + (online.length ? online.map(p =>
      '<div>' + esc(p.name) + ' · ' + esc(EN ? (BIOME_EN[p.biome] || p.biome) : p.biome) + '</div>').join('') : '<div>' + esc(T.nobody) + '</div>');
  } else if (VIEW === 'portals') {
    side.innerHTML = '<div><b>' + esc(T.portals) + '</b></div>' + PORTALS.map(p => '<div>' + esc(p[0]) + '</div>').join('');
  }
}
async function refresh() {
  try { const r = await fetch('../stats.json', { cache: 'no-store' }); if (r.ok) status = await r.json(); } catch (e) { /* keep the last */ }
  panel(); render();
}

function onKey(type, key, shift, from) {
  if (type !== 'keydown') return;
  const step = (shift ? 0.25 : 0.08) / view.zoom;
  if (key === 'ArrowLeft') view.x -= step;
  else if (key === 'ArrowRight') view.x += step;
  else if (key === 'ArrowUp') view.y -= step;
  else if (key === 'ArrowDown') view.y += step;
  else if (key === '+' || key === '=') view.zoom = Math.min(8, view.zoom * 1.25);
  else if (key === '-' || key === '_') view.zoom = Math.max(0.5, view.zoom / 1.25);
  else if (key === ' ') { view.x = 0; view.y = 0; view.zoom = 1; }
  else return;
  const k = document.getElementById('key');
  k.hidden = false;
  k.textContent = T.key + ': ' + (key === ' ' ? 'Space' : key) + (from ? ' ← launcher' : '');
  render();
}
// Keys that the launcher forwards to this frame, from the page that holds it only.
window.addEventListener('message', e => {
  const m = e.data;
  if (e.source !== window.parent || !m || m.tavrin !== 'key') return;
  onKey(String(m.type), String(m.key), m.shiftKey === true, true);
});
window.addEventListener('keydown', e => { onKey('keydown', e.key, e.shiftKey, false); if (e.key.startsWith('Arrow') || e.key === ' ') e.preventDefault(); });
window.addEventListener('resize', render);
text('hud', esc(T.hud));
refresh();
setInterval(refresh, 5000);
// The launcher's page takes its loading notice away only once the map, loaded, says that it is there.
window.addEventListener('load', () => { if (window.parent !== window) window.parent.postMessage({ tavrin: 'map' }, '*'); });
</script>
</body>
</html>
)HTML";

// Replaces each occurrence of from in text, in place, going from left to right. The lengths may
// differ, and an empty to simply deletes the marker. The marker itself must not be empty: an empty
// string is found at every position, so the loop would never end. Text without the marker is left
// as it is.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The next search starts behind the inserted text, not behind the old marker, because replace
  // has already shifted the rest. With "world" put in for the eight characters of __VIEW__ at
  // position 100, the search goes on at 105. This also means that inserted text is not searched
  // again, so a replacement that contained its own marker could not loop.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
}

}  // namespace

// The script compares its language with 'en' and takes the Russian texts for anything else. The
// view picks the side panel and the markers: "portals" shows the fixed portal list, while the
// other three mark the online players. A player's spot is computed from a hash of the name and the
// distance band of the biome, so it stays put between refreshes until the biome changes. The biome
// tables are keyed by the Russian names, so the stats must use those for the English page too; an
// unlisted biome gets the wide band from 0.1 to 0.9.
std::string MapPage(bool english, const std::string& page) {
  // A fresh copy for each call, since the replacements below edit the text in place and the
  // constant must keep its markers for the next request.
  std::string html(kPage);
  // Turns the file name into one of four fixed words, so the requested name itself never gets into
  // the page's script. Both "" and "index.html" fall through to the empty view, and so does a name
  // that is not listed here: "worlds.html" gives the plain map, not an error. A new view needs a
  // case here as well as its branches in the script's panel and render functions.
  const std::string view = page == "world.html" ? "world" : page == "portals.html" ? "portals" : page == "players.html" ? "players" : "";
  // For the plain map this leaves VIEW as an empty string, which the script tests to hide the side
  // panel.
  replaceAll(html, "__VIEW__", view);
  // The marker stands in two places, the html element's lang attribute and the script's EN
  // constant, so replacing only the first would leave an English page with Russian texts. The two
  // codes must stay "en" and "ru": the first is compared in the script, and both are valid values
  // for the attribute.
  replaceAll(html, "__LANG__", english ? "en" : "ru");
  return html;
}

}  // namespace tavrin::sample
