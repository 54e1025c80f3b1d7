// Server status, side panel, sun glow, live map and chat against the browser mock.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { start, MAP_HERE } = require('./harness.js');

let h;
let page;
test.before(async () => {
  h = await start();
  // The community site's map page, standing in on its own origin: it records the messages it receives.
  await h.context.route('https://tavrin.plus/**', route => route.fulfill({
    contentType: 'text/html',
    body: '<!DOCTYPE html><script>window.got=[];addEventListener("message",e=>got.push({origin:e.origin,data:e.data}))</script>' + MAP_HERE
  }));
  page = await h.open('tick=5');
  await page.waitForFunction(() => window.__tavrin_page.state.status && window.__tavrin_page.state.phase === 'ready');
});
test.after(async () => { await h.close(); });

const status = (patch) => page.evaluate(patch => {
  const s = window.__tavrin_page.mock.tavrin_serverStatus;
  return s().then(st => { window.__tavrin_page.onServer(Object.assign(st, patch)); });
}, patch);
const setLang = l => page.evaluate(l => window.__tavrin_page.setLang(l), l);

test('day, sun and ring follow the world time', async () => {
  const cases = [
    [0.68, 'закат через 2 мин · осень', { x: '106.0%', y: '38.7%', c: '226, 169, 63', a: '0.16', m: '0.3' }],
    [0.1, 'рассвет через 5 мин · осень', { x: '20.0%', y: '90.0%', c: '143, 209, 245', a: '0.08', m: '0.18' }],
    [0.5, 'закат через 8 мин · осень', { x: '70.0%', y: '10.0%', c: '255, 236, 200', a: '0.12', m: '0.3' }],
    [0.9, 'ночь · осень', { x: '120.0%', y: '90.0%', c: '143, 209, 245', a: '0.08', m: '0.18' }]
  ];
  for (const [f, sub, sun] of cases) {
    const world = { day: 187, seed: 'tAvR1nPl', built_pieces: 48213, time_frac: f, season: 2, bosses_defeated: 4, bosses_total: 8, raids: true };
    await status({ world });
    const r = await page.evaluate(() => {
      const st = document.documentElement.style;
      const v = n => st.getPropertyValue(n).trim();
      return { sub: document.getElementById('side-daysub').textContent, day: document.getElementById('side-day').textContent,
        arc: document.getElementById('ring-arc').getAttribute('stroke-dashoffset'),
        sun: { x: v('--sun-x'), y: v('--sun-y'), c: v('--sun-c'), a: v('--sun-a'), m: v('--map-a') } };
    });
    assert.equal(r.sub, sub, 'f=' + f);
    assert.equal(r.day, 'День 187');
    assert.ok(Math.abs(Number(r.arc) - (151 - 151 * f)) < 1e-9);
    assert.deepEqual(r.sun, sun, 'sun f=' + f);
  }
});

test('a status that the native side pushes ("server") is shown as one the page asked for', async () => {
  await page.evaluate(() => window.__tavrin_page.mock.tavrin_serverStatus().then(st => {
    st.players = { count: 1, online: [{ name: 'Pushed', biome: 'Луга' }] };
    window.__tavrin_event('server', st);
  }));
  assert.equal(await page.textContent('#side-count'), '1');
  assert.match(await page.textContent('#side-players'), /Pushed/);
});

test('players: biomes in English, plain names, the empty list and the side facts', async () => {
  await status({ players: { count: 3, online: [{ name: 'Bjorn', biome: 'Черный лес' }, { name: 'Ulf', biome: 'Тундра' }, { name: '*' }] } });
  await setLang('en');
  const rows = await page.evaluate(() => [...document.querySelectorAll('#side-players .player')].map(r => r.innerText.replace(/\n/g, '|')));
  assert.deepEqual(rows, ['BJ|Bjorn|Black Forest', 'UL|Ulf|Тундра', '??|*']);
  const facts = await page.evaluate(() => document.getElementById('side-kv').innerText.split('\n'));
  assert.deepEqual(facts, ['Seed', 'tAvR1nPl', 'Bosses', '4 / 8', 'Pieces built', '48,213', 'Raids', 'on']);
  await setLang('ru');
  await status({ players: { count: 0, online: null } });
  assert.equal(await page.textContent('#side-players'), 'никого нет');
  assert.equal(await page.textContent('#side-count'), '0');
});

test('server view: health cells, world facts and a chronicle of at most 12 entries', async () => {
  await page.evaluate(() => {
    const p = window.__tavrin_page;
    const m = JSON.parse(JSON.stringify(p.state.manifest));
    m.changelog = Array.from({ length: 14 }, (_, i) => ({ date: '2026-09-' + (10 + i), title: 'запись ' + i, text: 'текст', title_en: 'entry ' + i }));
    window.__tavrin_event('ready', { manifest: m, game: { dir: 'D:\\Valheim', build: '20185612', version: '' }, profile_mb: 10, count: '15 / 15', changes: {} });
    p.setView('server');
  });
  await status({ perf: { fps: 59.6 }, world: { day: 12, seed: null, built_pieces: 7, time_frac: 0.5, season: null, bosses_defeated: 1, bosses_total: 8, raids: false } });
  const cells = await page.evaluate(() => [...document.querySelectorAll('#srv-health .hcell')].map(c => c.innerText.replace(/\n/g, '|')));
  assert.deepEqual(cells.slice(0, 2), ['СЕРВЕР|онлайн|6/10 · 0.219.16 · 60 fps', 'ИГРА|Valheim 0.219.16|актуальная сборка Steam']);
  assert.match(cells[2], /^ПРОФИЛЬ\|15 модов\|синхронизировано только что$/);
  assert.equal(cells[3], 'ЛАУНЧЕР|v1.2.2|актуальная');
  const world = await page.evaluate(() => document.getElementById('srv-world').innerText.split('\n'));
  assert.deepEqual(world.slice(0, 8), ['День', '12 · закат через 8 мин', 'Боссы', '1 / 8', 'Построек', '7', 'Набеги', 'выключены']);
  assert.equal(await page.textContent('#srv-chron-count'), '12');
  await page.click('#srv-chron-toggle');
  assert.equal(await page.locator('#srv-chron li').count(), 12);
  await status({ server: { online: false, version: null, max_players: null }, players: { count: 0, online: null } });
  assert.match(await page.evaluate(() => document.querySelector('#srv-health .hcell').innerText), /офлайн/);
});

test('the map loads in the page language, reloads with "r" and shows the offline overlay', async () => {
  await page.evaluate(() => window.__tavrin_page.setView('map'));
  await page.waitForFunction(() => document.getElementById('map-loading').hidden);
  assert.equal(await page.getAttribute('#map-frame', 'src'), 'https://tavrin.plus/map/');
  await page.click('[data-map-page="portals.html"]');
  assert.equal(await page.getAttribute('#map-frame', 'src'), 'https://tavrin.plus/map/portals.html');
  await setLang('en');
  assert.equal(await page.getAttribute('#map-frame', 'src'), 'https://tavrin.plus/map-en/portals.html');
  await page.click('#btn-map-reload');
  assert.match(await page.getAttribute('#map-frame', 'src'), /^https:\/\/tavrin\.plus\/map-en\/portals\.html\?r=\d{13}$/);
  await page.click('#btn-map-reload');
  assert.match(await page.getAttribute('#map-frame', 'src'), /^https:\/\/tavrin\.plus\/map-en\/portals\.html\?r=\d{13}$/);
  await setLang('ru');
  await status({ server: { online: false } });
  assert.equal(await page.isVisible('#map-offline'), true);
  await status({ server: { online: true, version: '0.219.16', max_players: 10, client_buildid: '20185612' } });
  assert.equal(await page.isVisible('#map-offline'), false);
  await page.click('[data-map-page=""]');
  await page.waitForFunction(() => document.getElementById('map-loading').hidden);
});

test('the loading overlay goes when the map page says it is there, never for the engine\'s error page', async () => {
  // An unreachable site: the frame's load event fires for the error page that the engine shows instead.
  // Each case waits for what shows that its page is in the frame, then for the slow-map time.
  const loaded = () => window.mapLoads > 0;
  const hidden = () => document.getElementById('map-loading').hidden;
  const cases = [
    ['unreachable', route => route.abort('connectionrefused'), loaded, true, 'Карта не отвечает. Проверьте интернет или откройте её в браузере.'],
    ['there', route => route.fulfill({ contentType: 'text/html', body: '<!DOCTYPE html><title>Map</title>' + MAP_HERE }), hidden, false, '']
  ];
  for (const [name, answer, arrived, shown, text] of cases) {
    const p = await h.open('tick=5', { clock: Date.now() });
    await p.route('https://tavrin.plus/**', answer);
    await p.evaluate(() => {
      window.mapLoads = 0;
      document.getElementById('map-frame').addEventListener('load', () => { window.mapLoads++; });
      window.__tavrin_page.setView('map');
    });
    await p.waitForFunction(arrived);
    await p.clock.runFor(20000);
    assert.equal(await p.isVisible('#map-loading'), shown, name);
    if (shown) assert.equal(await p.textContent('#map-loading-text'), text, name);
    await p.close();
  }
});

test('keys reach the map only from the map view, with the terminal closed and outside fields', async () => {
  await page.evaluate(() => window.__tavrin_page.setView('map'));
  const frame = () => page.frames().find(f => f.url().startsWith('https://tavrin.plus/'));
  await page.waitForFunction(() => document.getElementById('map-loading').hidden);
  await frame().evaluate(() => { window.got = []; });
  const send = (init, target) => page.evaluate(([init, target]) => {
    const node = target ? document.getElementById(target) : document.body;
    node.dispatchEvent(new KeyboardEvent('keydown', Object.assign({ bubbles: true, cancelable: true }, init)));
  }, [init, target]);
  await send({ key: 'w', code: 'KeyW' });
  await send({ key: 'w', code: 'KeyW', ctrlKey: true });
  await send({ key: 'a', code: 'KeyA' }, 'pw');
  await page.evaluate(() => document.getElementById('btn-term').click());
  await send({ key: 's', code: 'KeyS' });
  await page.evaluate(() => { document.getElementById('btn-term').click(); window.__tavrin_page.setView('chat'); });
  await send({ key: 'd', code: 'KeyD' });
  await page.evaluate(() => window.__tavrin_page.setView('map'));
  await send({ key: 'ArrowUp', code: 'ArrowUp', shiftKey: true });
  await page.waitForTimeout(100);
  const got = await frame().evaluate(() => window.got);
  const origin = new URL(h.base).origin;
  assert.deepEqual(got, [
    { origin, data: { tavrin: 'key', type: 'keydown', key: 'w', code: 'KeyW', shiftKey: false } },
    { origin, data: { tavrin: 'key', type: 'keydown', key: 'ArrowUp', code: 'ArrowUp', shiftKey: true } }
  ]);
});

test('chat: de-duplication, the 500-line cap, the unread badge and the new-messages pill', async () => {
  const r = await page.evaluate(async () => {
    const p = window.__tavrin_page;
    p.setView('map');
    const shown = () => document.querySelectorAll('#chat-list .msg').length;
    const before = shown();
    const history = await p.mock.tavrin_chatHistory();
    window.__tavrin_event('chat', { messages: history.messages.slice(-3), backlog: true });
    window.__tavrin_event('chat', { messages: [{ ts: '2026-10-13T09:12:03.120Z', name: 'Ulf', text: 'без номера' }], backlog: false });
    window.__tavrin_event('chat', { messages: [{ ts: '2026-10-13T09:12:03.120Z', name: 'Ulf', text: 'без номера' }], backlog: false });
    const dedup = shown() - before;
    const badge1 = document.getElementById('chat-badge').textContent;
    const eleven = Array.from({ length: 11 }, (_, i) => ({ seq: 5000 + i, ts: Date.now(), kind: '', name: 'N', text: 'm' + i }));
    window.__tavrin_event('chat', { messages: eleven, backlog: false });
    const badge = document.getElementById('chat-badge').textContent;
    p.setView('chat');
    const badgeHidden = document.getElementById('chat-badge').hidden;
    const many = Array.from({ length: 520 }, (_, i) => ({ seq: 10000 + i, ts: Date.now(), kind: i === 519 ? 'shout' : '', name: 'Bulk', text: 'line ' + i }));
    window.__tavrin_event('chat', { messages: many, backlog: false });
    const box = document.getElementById('chat-list');
    const first = box.firstChild.querySelector('.msg-text').textContent;
    const last = box.lastChild.innerText;
    box.scrollTop = 0;
    window.__tavrin_event('chat', { messages: [{ seq: 20000, ts: Date.now(), name: 'Late', text: 'hi' }], backlog: false });
    const pill = !document.getElementById('chat-new').hidden;
    document.getElementById('chat-new').click();
    return { dedup, badge1, badge, badgeHidden, held: p.state.chat.length, nodes: shown(), first, last, pill,
      pillAfter: !document.getElementById('chat-new').hidden };
  });
  assert.equal(r.dedup, 1);
  assert.equal(r.badge1, '1');
  assert.equal(r.badge, '9+');
  assert.equal(r.badgeHidden, true);
  assert.equal(r.held, 500);
  assert.equal(r.nodes, 500);
  assert.equal(r.first, 'line 20');
  assert.match(r.last, /^\d\d:\d\d Bulk: КРИК line 519$/);
  assert.equal(r.pill, true);
  assert.equal(r.pillAfter, false);
});

test('chat: after the service restarts, its lines show though their numbers were seen before, and none twice', async () => {
  const r = await page.evaluate(() => {
    const p = window.__tavrin_page;
    const texts = () => [...document.querySelectorAll('#chat-list .msg-text')].map(n => n.textContent);
    const seen = p.state.chat.map(m => m.seq).filter(n => n != null);
    const at = Date.now();
    const line = (seq, text) => ({ seq, ts: new Date(at + seq).toISOString(), kind: '', name: 'Ása', text });
    // The restarted service numbers from the start again: its first batch (a backlog) reuses numbers shown.
    const restarted = [line(seen[0], 'сервер вернулся'), line(seen[1], 'все на месте?')];
    window.__tavrin_event('chat', { messages: restarted, backlog: true });
    window.__tavrin_event('chat', { messages: [line(seen[2], 'да')], backlog: false });
    // The same lines again: in the client's history and in a later batch.
    window.__tavrin_event('chat', { messages: restarted.concat([line(seen[2], 'да')]), backlog: true });
    const all = texts();
    return { last: all.slice(-3), times: ['сервер вернулся', 'все на месте?', 'да'].map(x => all.filter(y => y === x).length) };
  });
  assert.deepEqual(r.last, ['сервер вернулся', 'все на месте?', 'да']);
  assert.deepEqual(r.times, [1, 1, 1]);
});

test('chat connection chip and hint rules', async () => {
  const cases = [
    [{ connected: true, error: '' }, 'pw', 'plain', 'подключён', 'Писать можно только из игры: здесь чат только для чтения.', false],
    [{ connected: false, error: 'unauthorized' }, '', 'grey', 'нет связи', 'Введите пароль сервера на вкладке «Играть» — он нужен и для чата.', true],
    [{ connected: false, error: 'HTTP 401 Unauthorized' }, 'pw', 'red', 'нет связи', 'Пароль не подходит: сервер отклонил подключение к чату.', true],
    [{ connected: false, error: 'Unauthorised' }, 'pw', 'red', 'нет связи', 'Пароль не подходит: сервер отклонил подключение к чату.', true],
    [{ connected: false, error: 'HTTP 502 Bad Gateway' }, 'pw', 'red', 'нет связи', 'Чат недоступен: HTTP 502 Bad Gateway', true],
    [{ connected: false, error: '' }, 'pw', 'grey', 'подключаюсь…', 'Писать можно только из игры: здесь чат только для чтения.', false],
    // The chat's own word for "no password yet": with one typed in, it is only waiting for its next poll.
    [{ connected: false, error: 'no_password' }, 'pw', 'grey', 'подключаюсь…', 'Писать можно только из игры: здесь чат только для чтения.', false],
    [{ connected: false, error: 'no_password' }, '', 'grey', 'нет связи', 'Введите пароль сервера на вкладке «Играть» — он нужен и для чата.', true]
  ];
  for (const [ev, pw, dot, chip, hint, warn] of cases) {
    const r = await page.evaluate(([ev, pw]) => {
      document.getElementById('pw').value = pw;
      window.__tavrin_event('chat_state', ev);
      const h = document.getElementById('chat-hint');
      return [document.getElementById('chat-conn').dataset.state, document.getElementById('chat-conn-text').textContent, h.textContent, h.classList.contains('warn')];
    }, [ev, pw]);
    assert.deepEqual(r, [dot, chip, hint, warn], JSON.stringify(ev) + ' pw=' + pw);
  }
  assert.deepEqual(page.errors, []);
});
