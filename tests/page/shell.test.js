// The page's shared machinery: translation, formats, navigation, language and the journal terminal.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { start } = require('./harness.js');

let h;
let page;
test.before(async () => {
  h = await start();
  page = await h.open('tick=5');
});
test.after(async () => { await h.close(); });

const call = (fn, ...args) => page.evaluate(([fn, args]) => window.__tavrin_page[fn](...args), [fn, args]);
const lang = l => page.evaluate(l => { window.__tavrin_page.state.lang = l; }, l);

test('t falls back to Russian, then to the key, and fills every placeholder', async () => {
  const r = await page.evaluate(() => {
    const p = window.__tavrin_page;
    p.I18N.ru['x.only_ru'] = 'только {a} и {a}';
    p.I18N.ru['x.list'] = '{0}-{1}-{0}';
    p.I18N.en['x.empty'] = '';
    p.I18N.ru['x.empty'] = 'пусто';
    p.state.lang = 'en';
    const out = [p.t('x.only_ru', { a: 1 }), p.t('x.missing'), p.t('x.list', ['a', 'b']), p.t('x.empty'), p.t('nav.play')];
    p.state.lang = 'ru';
    return out;
  });
  assert.deepEqual(r, ['только 1 и 1', 'x.missing', 'a-b-a', 'пусто', 'Play']);
  const keys = await page.evaluate(() => ['ru', 'en'].map(l => Object.keys(window.__tavrin_page.I18N[l]).filter(k => !k.startsWith('x.')).sort()));
  assert.equal(keys[1].length, 311);
  assert.deepEqual(keys[0], keys[1], 'both languages have the same keys');
});

test('modsWord picks the plural form', async () => {
  const cases = { 1: 'мод', 21: 'мод', 101: 'мод', 2: 'мода', 3: 'мода', 4: 'мода', 22: 'мода', 104: 'мода',
    0: 'модов', 5: 'модов', 11: 'модов', 12: 'модов', 14: 'модов', 111: 'модов', 25: 'модов' };
  for (const [n, word] of Object.entries(cases)) assert.equal(await call('modsWord', Number(n)), word, 'ru ' + n);
  await lang('en');
  for (const [n, word] of [[1, 'mod'], [2, 'mods'], [21, 'mods'], [0, 'mods']]) assert.equal(await call('modsWord', n), word, 'en ' + n);
  await lang('ru');
});

test('sizes use the language\'s units and decimal separator', async () => {
  const G = 1073741824, M = 1048576;
  const ru = [['fmtBytes', [G - 1], '1024,0 МБ'], ['fmtBytes', [G], '1,00 ГБ'], ['fmtMb', [1023.6], '1024 МБ'],
    ['fmtMb', [1024], '1,0 ГБ'], ['fmtMb', [1843], '1,8 ГБ'], ['fmtMb', [640], '640 МБ'],
    ['fmtPair', [5 * M, 2 * G], '0,00 / 2,00 ГБ'], ['fmtPair', [42.1 * M, 61 * M], '42,1 / 61,0 МБ'], ['fixed', [2.25, 1], '2,3']];
  for (const [fn, args, want] of ru) assert.equal(await call(fn, ...args), want, fn + ' ' + args);
  await lang('en');
  assert.equal(await call('fmtBytes', G), '1.00 GB');
  assert.equal(await call('fmtPair', 42.1 * M, 61 * M), '42.1 / 61.0 MB');
  await lang('ru');
});

test('times: tsMs, ago and the clock', async () => {
  const r = await page.evaluate(() => {
    const p = window.__tavrin_page;
    const now = Date.now();
    return {
      secs: p.tsMs(1760346723), ms: p.tsMs(1760346723120), text: p.tsMs('1760346723'),
      iso: p.tsMs('2026-10-13T09:12:03.120Z'), bad: Math.abs(p.tsMs('nonsense') - now) < 1000,
      a29: p.ago(now - 29000), a90: p.ago(now - 90000), a3580: p.ago(now - 3580000),
      clock: p.fmtClock(new Date(2026, 0, 2, 3, 4, 5).getTime(), true), hm: p.fmtClock(new Date(2026, 0, 2, 13, 4, 5).getTime(), false),
      pad: p.pad2(7)
    };
  });
  assert.deepEqual(r, { secs: 1760346723000, ms: 1760346723120, text: 1760346723000, iso: Date.parse('2026-10-13T09:12:03.120Z'),
    bad: true, a29: 'только что', a90: '2 мин назад', a3580: '1 ч назад', clock: '03:04:05', hm: '13:04', pad: '07' });
});

test('navigation shows one view and marks its rail button', async () => {
  for (const view of ['modpack', 'settings', 'play']) {
    await page.click('.rail-btn[data-view="' + view + '"]');
    const r = await page.evaluate(() => ({
      app: document.getElementById('app').dataset.view,
      shown: [...document.querySelectorAll('section.view')].filter(s => !s.hidden).map(s => s.dataset.view),
      on: [...document.querySelectorAll('.rail-btn.on')].map(b => b.dataset.view)
    }));
    assert.deepEqual(r, { app: view, shown: [view], on: [view] });
  }
});

test('the language button redraws the page and saves the setting', async () => {
  await page.click('#lang');
  const en = await page.evaluate(() => ({
    lang: document.documentElement.lang, nav: document.querySelector('.rail-btn[data-view="play"] span').textContent,
    btn: document.getElementById('lang').textContent, title: document.getElementById('btn-term').title,
    saved: window.__tavrin_page.mock.tavrin_getState
  }));
  assert.equal(en.lang, 'en');
  assert.equal(en.nav, 'Play');
  assert.equal(en.btn, 'RU');
  assert.equal(en.title, 'Terminal (`)');
  const info = await page.evaluate(() => window.__tavrin_page.mock.tavrin_getState());
  assert.equal(info.settings.lang, 'en');
  await page.click('#lang');
  assert.equal(await page.textContent('.rail-btn[data-view="play"] span'), 'Играть');
});

test('terminal: keyed lines follow the language, unknown keys show the English line', async () => {
  await page.evaluate(() => {
    window.__tavrin_event('log', { ts: 1760346723, line: 'cache cleared', key: 'cache' });
    window.__tavrin_event('log', { ts: 1760346723, line: 'went back to the previous build', key: 'rollback', args: ['1.2.2'] });
  });
  await page.keyboard.press('Backquote');
  const texts = () => page.evaluate(() => [...document.querySelectorAll('#term-out .tl-text')].map(n => n.textContent)
    .filter(s => /^(кэш|cache|went)/.test(s)));
  try {
    assert.deepEqual(await texts(), ['кэш очищен', 'went back to the previous build']);
    await page.click('#lang');
    assert.deepEqual(await texts(), ['cache cleared', 'went back to the previous build']);
  } finally {
    if (await page.textContent('#lang') === 'RU') await page.click('#lang');
    await page.keyboard.press('Escape');
  }
  assert.equal(await page.isHidden('#term'), true);
});

test('Backquote types in the password field and does nothing with Ctrl held', async () => {
  await page.fill('#pw', '');
  await page.focus('#pw');
  await page.keyboard.press('Backquote');
  assert.equal(await page.inputValue('#pw'), '`');
  assert.equal(await page.isHidden('#term'), true);
  await page.focus('#hero-title').catch(() => {});
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Control+Backquote');
  assert.equal(await page.isHidden('#term'), true);
  await page.fill('#pw', 'skal-2026');
});

test('terminal: 1,500-line cap, in-place download line, clear and copy', async () => {
  const r = await page.evaluate(async () => {
    const p = window.__tavrin_page;
    p.termPush(Date.now(), 'first of many', '');
    for (let i = 1; i <= 1500; i++) p.termPush(Date.now(), 'line ' + i, '');
    const first = p.state.term.lines[0].text;
    const held = p.state.term.lines.length;
    for (const done of [1, 2, 3]) window.__tavrin_event('progress', { name: 'Therzie-Warfare-1.7.9', done: done * 1048576, total: 3145728, speed: 1048576 });
    const dl = p.state.term.lines.filter(l => l.cls === 'dl');
    let copiedNow;
    const copiedText = new Promise(r => { copiedNow = r; });
    navigator.clipboard.writeText = async text => { copiedNow(text); };
    document.getElementById('btn-term').click();
    const shownDl = [...document.querySelectorAll('#term-out .tl-dl')].map(n => n.textContent);
    document.getElementById('btn-term-clear').click();
    const empty = document.querySelector('#term-out .tl-empty').textContent;
    p.termPush(Date.now(), 'after clear', '');
    document.getElementById('btn-term-copy').click();
    const copied = await copiedText;
    document.getElementById('btn-term').click();
    return { first, held, dl: dl.map(l => l.text), shownDl, empty, copied };
  });
  assert.equal(r.first, 'line 1');
  assert.equal(r.held, 1500);
  assert.deepEqual(r.dl, ['↓ Therzie-Warfare-1.7.9  3,0 / 3,0 МБ  1,0 МБ/с']);
  assert.equal(r.shownDl.length, 1);
  assert.equal(r.empty, 'Журнал пуст');
  assert.match(r.copied, /^\d\d:\d\d:\d\d  after clear$/);
});

test('the mock answers in the shapes of the native side', async () => {
  await page.waitForFunction(() => window.__tavrin_page.state.manifest);
  const r = await page.evaluate(async () => {
    const p = window.__tavrin_page;
    const m = p.mock;
    const keys = o => Object.keys(o).sort();
    const st = await m.tavrin_getState();
    const status = await m.tavrin_serverStatus();
    const chat = await m.tavrin_chatHistory();
    const log = await m.tavrin_getLog();
    return {
      state: Object.keys(st), settings: Object.keys(st.settings),
      status: keys(status), server: keys(status.server), players: keys(status.players), world: keys(status.world),
      online: status.players.online.every(o => o && typeof o === 'object' && typeof o.name === 'string'),
      chat: Object.keys(chat), line: Object.keys(chat.messages[0]),
      log: log.length > 0 && log.every(l => typeof l.ts === 'number' && typeof l.line === 'string' && l.key !== '' &&
        (l.args === undefined || (l.args.length > 0 && l.args.every(a => typeof a === 'string')))),
      launcher: Object.keys(p.state.manifest.launcher),
      estimate: Object.keys(await m.tavrin_estimateDownload()),
      check: await m.tavrin_checkUpdate(),
      diag: Object.keys(await m.tavrin_exportDiagnostics()),
      restore: Object.keys(await m.tavrin_restoreConfigs()),
      backups: await m.tavrin_configBackups(),
      open: await m.tavrin_open('desktop'),
      openURL: await m.tavrin_openURL('https://example.com/'),
      thunderstore: await m.tavrin_openURL('https://thunderstore.io/c/valheim/p/Auth/Mod/')
    };
  });
  assert.deepEqual(r.state, ['version', 'profile', 'cache_mb', 'password_set', 'password', 'settings', 'site', 'host', 'port', 'update',
    'characters', 'map_url', 'map_url_en', 'chat_url', 'voice', 'verify_on_boot', 'first_run', 'previous_build', 'can_rollback', 'packaged', 'os']);
  assert.deepEqual(r.settings, ['autoplay', 'autostart', 'autoupdate', 'character', 'close', 'lang', 'optional']);
  assert.deepEqual(r.status, ['maintenance', 'perf', 'players', 'save', 'server', 'world']);
  assert.deepEqual(r.server, ['buildid', 'client_buildid', 'max_players', 'online', 'version']);
  assert.deepEqual(r.players, ['count', 'online']);
  assert.deepEqual(r.world, ['bosses_defeated', 'bosses_total', 'built_pieces', 'day', 'raids', 'season', 'seed', 'time_frac']);
  assert.equal(r.online, true, 'the status record holds player objects only');
  assert.deepEqual(r.chat, ['connected', 'error', 'messages']);
  assert.deepEqual(r.line, ['seq', 'ts', 'kind', 'name', 'text']);
  assert.equal(r.log, true);
  assert.deepEqual(r.launcher, ['min_version', 'latest_version', 'url'], 'an empty checksum is left out');
  assert.deepEqual(r.estimate, ['ok', 'version', 'count', 'bytes', 'known', 'configs']);
  assert.deepEqual(r.check, { ok: true, version: '' });
  assert.deepEqual(r.diag, ['ok', 'path']);
  assert.deepEqual(r.restore, ['ok', 'count']);
  assert.ok(r.backups.every(b => typeof b === 'string'));
  assert.deepEqual(r.open, { ok: false, error: 'unknown target "desktop"', code: '' });
  assert.deepEqual(r.openURL, { ok: false, error: 'refusing to open "https://example.com/"', code: '' });
  assert.deepEqual(r.thunderstore, { ok: true });
});

test('a tray event redraws the server chip only when the window is shown again', async () => {
  const r = await page.evaluate(() => {
    const chip = document.querySelector('#chip-server .chip-text');
    chip.textContent = 'stale';
    window.__tavrin_event('tray', { hidden: true });
    const hidden = chip.textContent;
    window.__tavrin_event('tray', { hidden: false });
    window.__tavrin_event('no_such_event', { x: 1 });
    return [hidden, chip.textContent];
  });
  assert.equal(r[0], 'stale');
  assert.match(r[1], /^Сервер онлайн · 6 \/ 10 · 0\.219\.16$/);
  assert.deepEqual(page.errors, []);
});

// Served by the launcher, the page without its bridge says so and never falls back to the demonstration;
// served by anything else (this harness, a file opened by hand), the demonstration runs.
test('the demonstration only where the launcher does not serve the page', async () => {
  const served = await h.open('tick=5', { launcher: true, wait: false });
  await served.waitForFunction(() => !document.getElementById('hero-error').hidden, null, { timeout: 10000 });
  const r = await served.evaluate(() => ({
    message: document.getElementById('err-msg').textContent,
    play: document.getElementById('btn-play').disabled,
    demo: typeof window.__tavrin_page,
    title: document.getElementById('hero-title').textContent,
    journal: document.getElementById('term') ? document.getElementById('term').textContent.includes('launcher 1.2.2 start') : false
  }));
  assert.equal(r.message, 'Эта страница работает только в окне лаунчера. Если это окно лаунчера — закройте лаунчер и запустите его снова.');
  assert.equal(r.play, true);
  assert.equal(r.demo, 'undefined');
  assert.equal(r.title, 'Сборку подготовить не удалось');
  assert.equal(r.journal, false);
  assert.deepEqual(served.errors, []);
  await served.close();

  assert.equal(await page.evaluate(() => window.__tavrin_page.mock !== null), true);
});
