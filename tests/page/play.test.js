// The Play view against the browser mock: phases, errors, Play and its sync-first answer, autoplay, demo switches.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { start } = require('./harness.js');

let h;
test.before(async () => { h = await start(); });
test.after(async () => { await h.close(); });

const phase = (page, want) => page.waitForFunction(w => window.__tavrin_page.state.phase === w, want);
const text = (page, id) => page.evaluate(id => document.getElementById(id).textContent, id);
// What a button puts on the clipboard.
const copiedBy = (page, id) => page.evaluate(id => new Promise(resolve => {
  navigator.clipboard.writeText = async s => { resolve(s); };
  document.getElementById(id).click();
}), id);

// Counts the calls of a mock operation, keeping its behaviour.
const spy = (page, name) => page.evaluate(name => {
  const m = window.__tavrin_page.mock;
  const real = m[name];
  const list = m[name + 'Calls'] = [];
  m[name] = function () { list.push([...arguments]); return real.apply(m, arguments); };
}, name);
const calls = (page, name) => page.evaluate(name => window.__tavrin_page.mock[name + 'Calls'], name);

// The mock's first Play answers "pack_changed"; later ones play. The mock counts them in "plays".
const packChangedOnce = page => page.evaluate(() => {
  const m = window.__tavrin_page.mock;
  const real = m.tavrin_play;
  m.plays = 0;
  m.tavrin_play = function (v) {
    m.plays++;
    if (m.plays === 1) return Promise.resolve({ ok: false, error: 'the modpack was updated; syncing first', code: 'pack_changed' });
    return real.call(m, v);
  };
});

test('a sync goes from the ledger to ready with the summary line', async () => {
  const page = await h.open('tick=40');
  await page.waitForFunction(() => document.querySelectorAll('#ledger-rows li').length === 4);
  assert.equal(await page.isDisabled('#btn-play'), true);
  await phase(page, 'ready');
  assert.equal(await page.isDisabled('#btn-play'), false);
  assert.equal(await page.isHidden('#ledger-body'), true);
  assert.match(await text(page, 'ledger-text'), /^Сборка актуальна · 15 модов · проверено только что$/);
  assert.equal(await text(page, 'chip-pack'), 'сборка 2026.10.2');
  assert.equal(await text(page, 'st-game'), 'Valheim 0.219.16');
  assert.equal(await text(page, 'st-server-sub'), 'актуальная сборка Steam');
  await page.click('#ledger-toggle');
  assert.equal(await page.locator('#ledger-rows li').count(), 16);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('Play with a blank password shows the password error and calls nothing', async () => {
  const page = await h.open('tick=5');
  await phase(page, 'ready');
  await spy(page, 'tavrin_play');
  await page.fill('#pw', '   ');
  await page.click('#btn-play');
  assert.equal(await page.isVisible('#hero-error'), true);
  assert.equal(await text(page, 'err-msg'), 'Введите пароль сервера — без него игра не войдёт.');
  assert.deepEqual(await calls(page, 'tavrin_play'), []);
  assert.equal(await page.evaluate(() => window.__tavrin_page.state.phase), 'ready');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'pw');
  // The message goes once the field holds a password, and a launch does not bring it back.
  await page.fill('#pw', 'skal-2026');
  assert.equal(await page.isHidden('#hero-error'), true);
  await page.fill('#pw', '');
  await page.click('#btn-play');
  assert.equal(await page.isVisible('#hero-error'), true);
  await page.evaluate(() => { document.getElementById('pw').value = 'skal-2026'; });
  await page.click('#btn-play');
  await phase(page, 'launch');
  assert.equal(await page.isHidden('#hero-error'), true);
  await page.close();
});

test('Enter in the password field plays; a launch returns to ready after 25 s', async () => {
  const page = await h.open('tick=5', { clock: Date.now() });
  await page.clock.runFor(5000);
  await phase(page, 'ready');
  await page.focus('#pw');
  await page.keyboard.press('Enter');
  await page.clock.runFor(100);
  await phase(page, 'launch');
  assert.equal(await text(page, 'hero-title'), 'Игра запускается…');
  await page.clock.runFor(25000);
  await phase(page, 'ready');
  await page.close();
});

test('a "pack_changed" answer syncs first and then plays', async () => {
  const page = await h.open('tick=5');
  await phase(page, 'ready');
  await packChangedOnce(page);
  await page.click('#btn-play');
  await phase(page, 'sync');
  assert.equal(await text(page, 'toast'), 'Сборка на сервере обновилась — сначала обновлю моды, потом запущу игру');
  await phase(page, 'launch');
  assert.equal(await page.evaluate(() => window.__tavrin_page.mock.plays), 2);
  await page.close();
});

test('a sync-first Play whose sync ends in a build mismatch is dropped, not kept for a later ready', async () => {
  const page = await h.open('tick=40');
  await phase(page, 'ready');
  await packChangedOnce(page);
  await page.click('#btn-play');
  await phase(page, 'sync');
  // Steam publishes a newer build while the sync runs.
  await page.evaluate(() => {
    const p = window.__tavrin_page;
    const st = p.state.status;
    p.onServer(Object.assign({}, st, { server: Object.assign({}, st.server, { client_buildid: '20999999' }) }));
  });
  await phase(page, 'mismatch');
  await page.evaluate(() => { const p = window.__tavrin_page; return p.mock.tavrin_serverStatus().then(p.onServer); });
  await phase(page, 'ready');
  await page.evaluate(() => window.__tavrin_page.sync(false));
  await phase(page, 'sync');
  await phase(page, 'ready');
  // A Play would have started by now: the page marks it before it asks.
  assert.equal(await page.evaluate(() => window.__tavrin_page.state.autoplayed), false);
  assert.equal(await page.evaluate(() => window.__tavrin_page.mock.plays), 1);
  await page.close();
});

test('a sync-first Play whose sync fails is dropped: the next Verify files does not start the game', async () => {
  const page = await h.open('tick=5');
  await phase(page, 'ready');
  await packChangedOnce(page);
  // The sync that the Play starts fails at once, as one whose mod list cannot be fetched.
  await page.evaluate(() => {
    const m = window.__tavrin_page.mock;
    const real = m.tavrin_sync;
    m.tavrin_sync = function () {
      m.tavrin_sync = real;
      const msg = 'manifest: HTTP 503 Service Unavailable';
      setTimeout(() => window.__tavrin_event('error', { code: 'manifest', message: msg, detail: msg }));
      return Promise.resolve({ ok: true });
    };
  });
  await page.click('#btn-play');
  await phase(page, 'error');
  await page.click('#btn-verify');
  await phase(page, 'ready');
  assert.equal(await page.evaluate(() => window.__tavrin_page.state.autoplayed), false);
  assert.equal(await page.evaluate(() => window.__tavrin_page.mock.plays), 1);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a refused launcher update or folder opening ends in a toast with the native text', async () => {
  const page = await h.open('tick=5&demo=update');
  await phase(page, 'ready');
  const cases = [
    ['#top-update', 'play', 'tavrin_update', { ok: false, error: 'update: HTTP 404 Not Found', code: '' }, 'update: HTTP 404 Not Found'],
    ['#btn-update', 'settings', 'tavrin_update', { ok: false, error: 'no update information', code: 'no_update' }, 'no update information'],
    ['#btn-update', 'settings', 'tavrin_update', null, 'Не получилось. Подробности — в терминале (`).'],
    ['[data-open="profile"]', 'settings', 'tavrin_open', { ok: false, error: 'unknown target "profile"', code: '' }, 'unknown target "profile"']
  ];
  for (const [selector, view, op, answer, toastText] of cases) {
    await page.evaluate(([view, op, answer]) => {
      const p = window.__tavrin_page;
      p.setView(view);
      p.mock[op] = () => Promise.resolve(answer);
    }, [view, op, answer]);
    await page.click(selector);
    await page.waitForFunction(want => document.getElementById('toast').textContent === want, toastText);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the first run asks for the download estimate once', async () => {
  const page = await h.open('tick=5&demo=welcome', { init: () => {
    let handle;
    Object.defineProperty(window, '__tavrin_page', { configurable: true, get: () => handle, set: v => {
      handle = v;
      const m = v.mock;
      const real = m.tavrin_estimateDownload;
      m.estimates = 0;
      m.tavrin_estimateDownload = function () { m.estimates++; return real.apply(m, arguments); };
    } });
  } });
  await page.waitForFunction(() => /^Нужно скачать модов: 15/.test(document.getElementById('welcome-size').textContent));
  await page.waitForFunction(() => !document.getElementById('btn-restore').hidden);
  assert.equal(await page.evaluate(() => window.__tavrin_page.mock.estimates), 1);
  await page.close();
});

test('autoplay starts the game after the first ready only', async () => {
  const page = await h.open('tick=5', { wait: false });
  await page.waitForFunction(() => window.__tavrin_page && window.__tavrin_page.state.info);
  await spy(page, 'tavrin_play');
  // The first sync may already be over by now; then the next ready is the first one the setting sees.
  const over = await page.evaluate(() => {
    const p = window.__tavrin_page;
    p.state.info.settings.autoplay = true;
    return p.state.phase === 'ready';
  });
  if (over) await page.evaluate(() => window.__tavrin_page.sync(false));
  await phase(page, 'launch');
  await page.evaluate(() => window.__tavrin_page.sync(false));
  await phase(page, 'ready');
  assert.equal((await calls(page, 'tavrin_play')).length, 1);
  await page.close();
});

test('autoplay waits for the first status answer or its failure before it plays', async () => {
  // The server's status answers only when the test lets it, long after the sync is ready. A status whose
  // build differs from the game's keeps the game from starting; one that matches, or a failed ask, plays.
  const cases = [['mismatch', true, 'mismatch', 0], ['', true, 'launch', 1], ['', false, 'launch', 1]];
  for (const [demo, answers, want, plays] of cases) {
    const page = await h.open('tick=5' + (demo ? '&demo=' + demo : ''), { init: () => {
      let handle;
      Object.defineProperty(window, '__tavrin_page', { configurable: true, get: () => handle, set: v => {
        handle = v;
        const m = v.mock;
        const state = m.tavrin_getState;
        m.tavrin_getState = () => state.call(m).then(info => Object.assign(info, { settings: Object.assign(info.settings, { autoplay: true }) }));
        const status = m.tavrin_serverStatus;
        const asked = new Promise((resolve, reject) => { window.__statusGo = ok => (ok ? resolve() : reject(new Error('status: timeout'))); });
        m.tavrin_serverStatus = () => asked.then(() => status.call(m));
        const play = m.tavrin_play;
        m.plays = 0;
        m.tavrin_play = function () { m.plays++; return play.apply(m, arguments); };
      } });
    } });
    await phase(page, 'ready');
    assert.equal(await page.evaluate(() => window.__tavrin_page.state.autoplayed), false, demo + ': nothing played before the status');
    await page.evaluate(ok => window.__statusGo(ok), answers);
    await phase(page, want);
    assert.equal(await page.evaluate(() => window.__tavrin_page.mock.plays), plays, demo + ' ' + answers);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test('the error block folds a detail that differs from the message and copies a support report', async () => {
  const page = await h.open('tick=5');
  await phase(page, 'ready');
  await page.evaluate(() => window.__tavrin_event('error', { code: 'checksum', message: 'install: Therzie-Warfare-1.7.9: checksum mismatch', detail: 'install: Therzie-Warfare-1.7.9: checksum mismatch' }));
  assert.equal(await text(page, 'err-msg'), 'Скачанный файл не совпал с контрольной суммой. Нажмите «Проверить файлы» — он скачается заново.');
  assert.equal(await page.isVisible('#err-toggle'), true);
  assert.equal(await page.isVisible('#err-detail'), false);
  await page.click('#err-toggle');
  assert.equal(await text(page, 'err-detail'), 'install: Therzie-Warfare-1.7.9: checksum mismatch');
  const copied = await copiedBy(page, 'btn-err-copy');
  assert.equal(copied, 'Скачанный файл не совпал с контрольной суммой. Нажмите «Проверить файлы» — он скачается заново.\n\n' +
    'install: Therzie-Warfare-1.7.9: checksum mismatch\n\nlauncher 1.2.2 · C:\\Users\\Bjorn\\AppData\\Local\\TavrinPlus\\profile');
  // An unknown code shows the English text, and a detail equal to it has no toggle.
  await page.evaluate(() => window.__tavrin_event('error', { code: '', message: 'rollback: disk full', detail: 'rollback: disk full' }));
  assert.equal(await text(page, 'err-msg'), 'Не получилось. Подробности — в терминале (`).');
  await page.evaluate(() => window.__tavrin_event('error', { code: 'weird', message: 'weird failure', detail: 'weird failure' }));
  assert.equal(await text(page, 'err-msg'), 'weird failure');
  assert.equal(await page.isVisible('#err-toggle'), false);
  const term = await page.evaluate(() => window.__tavrin_page.state.term.lines.filter(l => l.cls === 'err').map(l => l.text));
  assert.deepEqual(term.slice(-1), ['✗ weird failure']);
  await page.close();
});

const SWITCHES = [
  ['down,update', async page => {
    await page.waitForFunction(() => document.querySelector('#chip-server').dataset.state === 'red');
    assert.equal(await page.textContent('#chip-server .chip-text'), 'Сервер недоступен');
    assert.equal(await page.isVisible('#top-update'), true);
    assert.equal(await text(page, 'top-update'), 'Обновить до 1.3.0');
  }],
  // Installed as a package, the launcher announces the new version and opens the site where the package is.
  ['update,packaged', async page => {
    await page.waitForFunction(() => !document.getElementById('top-update').hidden);
    assert.equal(await text(page, 'top-update'), 'Вышла версия 1.3.0');
    assert.equal(await page.isHidden('#row-rollback'), true);
    await page.click('#top-update');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'demo · open site');
  }],
  ['maint', async page => {
    await page.waitForFunction(() => document.querySelector('#chip-server').dataset.state === 'amber');
    assert.match(await page.textContent('#chip-server .chip-text'), /^Перезапуск сервера в \d\d:\d\d: обновление модов$/);
  }],
  ['offline', async page => {
    await phase(page, 'ready');
    assert.equal(await text(page, 'hero-title'), 'Играем из кэша');
    assert.equal(await page.isDisabled('#btn-play'), false);
    assert.match(await text(page, 'ledger-text'), /^Сборка из кэша · /);
  }],
  ['refused', async page => {
    await phase(page, 'ready');
    assert.equal(await text(page, 'hero-title'), 'Играем проверенной сборкой');
    assert.match(await text(page, 'hero-text'), /^Новый список модов с сайта отвергнут: the modpack's signature does not match: no signature beside the manifest \(HTTP 404 Not Found\)\. /);
    assert.equal(await page.isDisabled('#btn-play'), false);
  }],
  ['mismatch', async page => {
    await phase(page, 'mismatch');
    assert.match(await text(page, 'hero-text'), /сборка игры 20101357, а в Steam уже 20185612/);
    assert.equal(await text(page, 'st-server-sub'), 'Steam ещё не обновил игру');
  }],
  ['empty', async page => {
    await phase(page, 'error');
    assert.match(await text(page, 'err-msg'), /^Список модов не получен/);
    assert.equal(await page.isHidden('#ledger'), true);
    assert.equal(await page.isVisible('#err-toggle'), true);
  }],
  ['changes', async page => {
    await phase(page, 'ready');
    assert.equal(await page.locator('#changes-list li').count(), 5);
    assert.equal(await page.locator('#changes-chronicle-list li').count(), 2);
    await page.click('#btn-changes-hide');
    assert.equal(await page.isHidden('#changes'), true);
  }],
  ['nopw', async page => {
    await phase(page, 'ready');
    assert.equal(await page.inputValue('#pw'), '');
    assert.equal(await text(page, 'pw-hint'), 'Без пароля игра не войдёт на сервер');
    assert.equal(await text(page, 'chat-hint'), 'Введите пароль сервера на вкладке «Играть» — он нужен и для чата.');
    // A password typed while the chat still says it has none: the chat is connecting, not refused.
    await page.fill('#pw', 'skal-2026');
    assert.equal(await text(page, 'chat-conn-text'), 'подключаюсь…');
    assert.equal(await text(page, 'chat-hint'), 'Писать можно только из игры: здесь чат только для чтения.');
  }],
  ['401', async page => {
    await page.waitForFunction(() => document.getElementById('chat-hint').textContent === 'Пароль не подходит: сервер отклонил подключение к чату.');
    assert.equal(await page.getAttribute('#chat-conn', 'data-state'), 'red');
  }],
  ['welcome', async page => {
    await page.waitForFunction(() => /^Нужно скачать модов: 15, около 1,4 ГБ$/.test(document.getElementById('welcome-size').textContent));
    assert.equal(await page.evaluate(() => window.__tavrin_page.state.phase), 'sync');
    assert.equal(await page.locator('#ledger-rows li').count(), 0);
    await page.click('#btn-welcome-start');
    await phase(page, 'ready');
    assert.equal(await page.isHidden('#welcome'), true);
  }]
];

for (const [demo, check] of SWITCHES) {
  test('demo switch ' + demo, async () => {
    const page = await h.open('tick=5&demo=' + demo);
    await check(page);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

test('a pack event syncs, or waits while the game runs', async () => {
  const page = await h.open('tick=5');
  await phase(page, 'ready');
  await page.evaluate(() => window.__tavrin_event('pack', { version: '2026.10.3', running: true }));
  assert.equal(await text(page, 'toast'), 'На сервере новая сборка 2026.10.3: обновлю моды, когда игра закроется');
  assert.equal(await page.evaluate(() => window.__tavrin_page.state.phase), 'ready');
  await page.evaluate(() => window.__tavrin_event('pack', { version: '2026.10.3', running: false }));
  assert.equal(await page.evaluate(() => window.__tavrin_page.state.phase), 'sync');
  await page.close();
});

test('the launch options that the game needs in Steam: the line to paste, the clicks to get there, a copy button', async () => {
  const page = await h.open('tick=5');
  await phase(page, 'ready');
  assert.equal(await page.isVisible('#setup'), false);
  const line = 'gamemoderun "/home/ivan/.local/share/TavrinPlus/tavrin-wrapper.sh" %command%';
  // The first Play is refused as the launcher refuses it: the line comes as an event, then the answer.
  await page.evaluate(l => {
    const m = window.__tavrin_page.mock;
    const real = m.tavrin_play;
    m.plays = 0;
    m.tavrin_play = function (v) {
      if (++m.plays > 1) return real.call(m, v);
      window.__tavrin_event('launch_options', { build: 'native', line: l });
      return Promise.resolve({ ok: false, error: 'set the game\'s launch options in Steam to: ' + l, code: 'launch_options' });
    };
  }, line);
  await page.fill('#pw', 'skal');
  await page.click('#btn-play');
  await page.waitForSelector('#setup', { state: 'visible' });
  assert.equal(await text(page, 'setup-line'), line);
  assert.match(await text(page, 'setup-why'), /Linux/);
  assert.equal(await page.locator('#setup li').count(), 3);
  assert.equal(await text(page, 'err-msg'), 'Задайте параметры запуска игры в Steam — строка и три шага ниже.');
  assert.equal(await page.isDisabled('#btn-play'), false, 'nothing else is wrong: Play stays ready');
  assert.equal(await copiedBy(page, 'btn-setup-copy'), line);
  // Both languages, the Proton wording too.
  await page.evaluate(() => window.__tavrin_event('launch_options', { build: 'proton', line: 'WINEDLLOVERRIDES="winhttp=n,b" %command%' }));
  await page.click('#lang');
  assert.equal(await text(page, 'setup-title'), 'Once: the launch options in Steam');
  assert.match(await text(page, 'setup-why'), /Proton/);
  assert.equal(await text(page, 'setup-line'), 'WINEDLLOVERRIDES="winhttp=n,b" %command%');
  // The player pasted the line: the next Play goes through and takes the block away.
  await page.click('#btn-play');
  await page.waitForSelector('#setup', { state: 'hidden' });
  assert.equal(await page.isVisible('#hero-error'), false);
  assert.equal(await page.evaluate(() => window.__tavrin_page.mock.plays), 2);
  await page.close();
});

test('a sync that the native side starts takes the page into the sync phase', async () => {
  const page = await h.open('tick=5');
  await phase(page, 'ready');
  // A sync asked for while an update ran, say: its first event turns Play off and fills the ledger.
  await page.evaluate(() => {
    window.__tavrin_event('status', { game: { dir: 'D:\\Valheim', build: '20185612', version: '' }, fraction: 0.02 });
    window.__tavrin_event('status', { kind: 'mod', name: 'Therzie-Warfare', version: '1.7.9', fraction: 0.3, done: false });
  });
  assert.equal(await page.evaluate(() => window.__tavrin_page.state.phase), 'sync');
  assert.equal(await page.isDisabled('#btn-play'), true);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#ledger-rows li')].map(li => li.textContent)),
    ['Therzie-Warfare1.7.9']);
  assert.equal(await text(page, 'hero-title'), 'Готовлю сборку…');
  await page.evaluate(() => window.__tavrin_event('ready', { manifest: window.__tavrin_page.state.manifest, count: '15 / 15', changes: {} }));
  await phase(page, 'ready');
  assert.equal(await page.isDisabled('#btn-play'), false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('Reinstall shows its sync from the start and Play is off until it ends', async () => {
  const page = await h.open('tick=40');
  await phase(page, 'ready');
  await page.evaluate(() => window.__tavrin_page.setView('settings'));
  await page.click('#btn-reinstall');
  await page.click('#btn-reinstall');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Переустановка началась');
  assert.equal(await page.evaluate(() => window.__tavrin_page.state.phase), 'sync');
  assert.equal(await page.isDisabled('#btn-play'), true);
  await phase(page, 'ready');
  assert.equal(await page.isHidden('#ledger-body'), true, 'folded once ready');
  assert.equal(await page.evaluate(() => window.__tavrin_page.state.ledger.size), 16);

  // A reinstall that answers before its sync has sent anything: the page enters the sync phase itself,
  // as a verifying sync.
  await page.evaluate(() => { window.__tavrin_page.mock.tavrin_reinstall = () => Promise.resolve({ ok: true }); });
  await page.click('#btn-reinstall');
  await page.click('#btn-reinstall');
  await phase(page, 'sync');
  assert.equal(await text(page, 'ledger-note'), 'Проверяю все файлы заново');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('actions refused during a sync are worded in the page\'s language', async () => {
  for (const [lang, want] of [['ru', 'Сейчас идёт проверка файлов. Дождитесь её конца и повторите.'],
    ['en', 'The files are being checked right now. Wait for the check to finish, then try again.']]) {
    const page = await h.open('tick=400&lang=' + lang);
    await page.waitForFunction(() => window.__tavrin_page.state.ledger.size >= 1);
    await page.evaluate(() => window.__tavrin_page.setView('settings'));
    for (const button of ['#btn-cache', '#btn-restore']) {
      await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
      await page.waitForSelector(button);
      await page.click(button);
      await page.waitForFunction(want => document.getElementById('toast').textContent === want, want);
    }
    await page.click('#btn-reinstall');
    await page.click('#btn-reinstall');
    await page.waitForFunction(want => document.getElementById('toast').textContent === want, want);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test('the start asks for the state and starts the sync before anything that waits on the site', async () => {
  // The site does not answer the status, the mod descriptions or the estimate at all.
  const page = await h.open('tick=5', { wait: false, init: () => {
    let handle;
    Object.defineProperty(window, '__tavrin_page', { configurable: true, get: () => handle, set: v => {
      handle = v;
      const m = v.mock;
      m.order = [];
      for (const name of Object.keys(m).filter(k => k.startsWith('tavrin_'))) {
        const real = m[name];
        const silent = ['tavrin_serverStatus', 'tavrin_modDocs', 'tavrin_estimateDownload'].includes(name);
        m[name] = function () { m.order.push(name); return silent ? new Promise(() => {}) : real.apply(m, arguments); };
      }
    } });
  } });
  await phase(page, 'ready');
  const order = await page.evaluate(() => window.__tavrin_page.mock.order);
  assert.deepEqual(order.slice(0, 3), ['tavrin_getState', 'tavrin_getLog', 'tavrin_sync']);
  for (const later of ['tavrin_serverStatus', 'tavrin_modDocs', 'tavrin_chatHistory', 'tavrin_estimateDownload', 'tavrin_configBackups'])
    assert.ok(order.indexOf(later) > 2, later + ' comes after the sync');
  assert.equal(await page.textContent('#chip-server .chip-text'), 'проверяю сервер…');
  await page.close();
});

test('the autostart row and the help speak of the system the launcher runs on', async () => {
  const cases = [
    ['', 'ru', 'Запуск с Windows', 'Лаунчер стартует вместе с Windows, тихо, в трее'],
    ['linux', 'ru', 'Запускать при входе в систему', 'Лаунчер стартует при входе в систему, тихо, в трее'],
    ['', 'en', 'Start with Windows', 'The launcher starts with Windows, silently, in the tray'],
    ['linux', 'en', 'Start when I log in', 'The launcher starts when you log in, silently, in the tray']
  ];
  for (const [demo, lang, title, sub] of cases) {
    const page = await h.open('tick=5&lang=' + lang + (demo ? '&demo=' + demo : ''));
    assert.deepEqual([await text(page, 'set-autostart-t'), await text(page, 'set-autostart-s')], [title, sub], demo + ' ' + lang);
    const help = await text(page, 'help-body');
    assert.equal(help.includes('SmartScreen'), demo === '', demo + ' ' + lang);
    assert.equal(/параметрах запуска|launch options/.test(help), demo === 'linux', demo + ' ' + lang);
    await page.close();
  }
});
