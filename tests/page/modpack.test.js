// The modpack accordion, the settings rows and the help view against the browser mock.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { start } = require('./harness.js');

let h;
let page;
test.before(async () => {
  h = await start();
  page = await h.open('tick=5', { clock: Date.now() });
  await page.clock.runFor(3000);
  await page.waitForFunction(() => window.__tavrin_page.state.phase === 'ready' && Object.keys(window.__tavrin_page.state.docs).length);
});
test.after(async () => { await h.close(); });

const setLang = l => page.evaluate(l => window.__tavrin_page.setLang(l), l);
const spy = name => page.evaluate(name => {
  const m = window.__tavrin_page.mock;
  const real = m[name];
  const list = m[name + 'Calls'] = [];
  m[name] = function () { list.push([...arguments]); return real.apply(m, arguments); };
}, name);
const calls = name => page.evaluate(name => window.__tavrin_page.mock[name + 'Calls'], name);
const pkg = (name, extra) => Object.assign({ name, version: '1.0.0', url: 'https://x/' + name, sha256: 'aa', side: 'client' }, extra);

async function ready(mods, docs) {
  await page.evaluate(([mods, docs]) => {
    const p = window.__tavrin_page;
    const m = JSON.parse(JSON.stringify(p.state.manifest));
    m.mods = mods;
    if (docs) p.state.docs = docs;
    window.__tavrin_event('ready', { manifest: m, game: { dir: 'D:\\Valheim', build: '20185612', version: '' }, profile_mb: 10, changes: {} });
    p.setView('modpack');
  }, [mods, docs || null]);
}

const cats = () => page.evaluate(() => [...document.querySelectorAll('#mod-acc .cat')].map(c =>
  c.querySelector('.cat-label').textContent + (c.classList.contains('open') ? '*' : '') + ':' + c.querySelector('.count').textContent));

test('packages are grouped by category in manifest order, in both languages', async () => {
  await ready([
    pkg('A-One', { category: 'Мир', category_en: 'World' }),
    pkg('A-Two', { category: 'Бой' }),
    pkg('A-Three', { category: 'Мир', category_en: 'World' }),
    pkg('A-Four', {})
  ], {});
  assert.deepEqual(await cats(), ['Мир*:2', 'Бой:1', 'Прочее:1']);
  await page.click('.cat:nth-child(2) .cat-head');
  assert.deepEqual(await cats(), ['Мир:2', 'Бой*:1', 'Прочее:1']);
  await page.click('.mod[data-name="A-Two"] .mod-head');
  await setLang('en');
  // "Бой" has no English label but keeps its Russian one, so it stays open; the package entry too.
  assert.deepEqual(await cats(), ['World:2', 'Бой*:1', 'Other:1']);
  assert.equal(await page.evaluate(() => document.querySelector('.mod[data-name="A-Two"]').classList.contains('open')), true);
  await page.click('.cat:nth-child(1) .cat-head');
  await setLang('ru');
  // "World" does not exist in Russian: the first category opens.
  assert.deepEqual(await cats(), ['Мир*:2', 'Бой:1', 'Прочее:1']);
  assert.match(await page.textContent('#modpack-meta'), /^2026\.10\.2 · Valheim 0\.219\.16 · 4 мода$/);
});

test('titles fall back to the name and tags show side, pilot and optional', async () => {
  await ready([
    pkg('Auth-Bee', {}), pkg('Auth-Bee-Cee', { side: 'server' }), pkg('-Lone', { side: 'both' }),
    pkg('Auth-Doc', { title: 'Из манифеста', side: 'Client' }),
    pkg('MARDU-ValheimVoiceChat', { optional: true, title: 'Голос' }), pkg('Auth-Opt', { optional: true, title: 'Опция' })
  ], { 'Auth-Doc': { title: 'Из документа' } });
  const heads = await page.evaluate(() => [...document.querySelectorAll('.mod-head')].map(hd => hd.innerText.replace(/\n/g, '|')));
  assert.deepEqual(heads, ['Bee|клиент|1.0.0', 'Bee-Cee|сервер|1.0.0', '-Lone|оба|1.0.0', 'Из документа|клиент|1.0.0',
    'Голос|клиент|пилот|1.0.0', 'Опция|клиент|по желанию|1.0.0']);
  const urls = await page.evaluate(() => ['Auth-Bee', 'Auth-Bee-Cee', '-Lone', 'Nohyphen', 'a b-c/d'].map(window.__tavrin_page.thunderstoreURL));
  assert.deepEqual(urls, ['https://thunderstore.io/c/valheim/p/Auth/Bee/', 'https://thunderstore.io/c/valheim/p/Auth/Bee-Cee/',
    'https://thunderstore.io/c/valheim/', 'https://thunderstore.io/c/valheim/', 'https://thunderstore.io/c/valheim/p/a%20b/c%2Fd/']);
  await spy('tavrin_openURL');
  await page.click('.mod[data-name="Auth-Bee-Cee"] .mod-head');
  await page.click('.mod[data-name="Auth-Bee-Cee"] .mod-foot .link');
  assert.deepEqual(await calls('tavrin_openURL'), [['https://thunderstore.io/c/valheim/p/Auth/Bee-Cee/']]);
  // The pilot package is optional too: its switch is in the footer.
  await page.click('.mod[data-name="MARDU-ValheimVoiceChat"] .mod-head');
  assert.equal(await page.locator('.mod[data-name="MARDU-ValheimVoiceChat"] .opt input').count(), 1);
});

test('bodies: Russian text, English summary with the notes behind a toggle, settings chips', async () => {
  const docs = { 'A-Doc': { text: 'Подробно по-русски', changes: ['Первое', 'Второе'], settings: 'Длина: 10; ;Зима: да;' } };
  await ready([pkg('A-Doc', { summary: 'Кратко', summary_en: 'Short', title: 'Док' }), pkg('A-Bare', { summary: 'Только манифест' })], docs);
  const body = name => page.evaluate(name => document.querySelector('.mod[data-name="' + name + '"] .mod-body').innerText.split('\n').filter(Boolean), name);
  await page.click('.mod[data-name="A-Doc"] .mod-head');
  assert.deepEqual(await body('A-Doc'), ['A-Doc · версия 1.0.0', 'Подробно по-русски', 'ЧТО МЕНЯЕТСЯ', 'Первое', 'Второе',
    'НАСТРОЙКИ НА СЕРВЕРЕ', 'Длина: 10', 'Зима: да', 'Thunderstore']);
  assert.equal(await page.locator('.mod[data-name="A-Doc"] .chip-set').count(), 2);
  await page.click('.mod[data-name="A-Bare"] .mod-head');
  assert.deepEqual(await body('A-Bare'), ['A-Bare · версия 1.0.0', 'Только манифест', 'Подробное описание появится, когда сайт сборки будет доступен.', 'Thunderstore']);
  await setLang('en');
  // The entry was opened under the Russian label; in English it starts closed.
  assert.equal(await page.evaluate(() => document.querySelector('.mod[data-name="A-Doc"]').classList.contains('open')), false);
  await page.click('.mod[data-name="A-Doc"] .mod-head');
  assert.deepEqual(await body('A-Doc'), ['A-Doc · version 1.0.0', 'Short', 'Show the detailed notes (in Russian)',
    'SERVER SETTINGS', 'Длина: 10', 'Зима: да', 'Thunderstore']);
  await page.click('.mod[data-name="A-Doc"] .mod-body > .link');
  assert.deepEqual((await body('A-Doc')).slice(2, 7), ['Hide the notes', 'SERVER SETTINGS', 'Длина: 10', 'Зима: да', 'Подробно по-русски']);
  await setLang('ru');
});

test('the optional switch saves "optional:<name>" and keeps the snapshot in step', async () => {
  await ready([pkg('Auth-Opt', { optional: true, category: 'Графика' })], {});
  await spy('tavrin_setSetting');
  await page.click('.mod[data-name="Auth-Opt"] .mod-head');
  await page.click('.mod[data-name="Auth-Opt"] .opt .switch');
  await page.click('.mod[data-name="Auth-Opt"] .opt .switch');
  assert.deepEqual(await calls('tavrin_setSetting'), [['optional:Auth-Opt', true], ['optional:Auth-Opt', false]]);
  assert.equal(await page.evaluate(() => window.__tavrin_page.state.info.settings.optional['Auth-Opt']), false);
  assert.equal(await page.textContent('#toast'), 'Изменится при следующей проверке файлов');
});

test('the empty state before the first ready and after a failed sync', async () => {
  // The sync is held until the first state has been read: then it fails at once.
  const p = await h.open('tick=5&demo=empty', { init: () => {
    let handle;
    Object.defineProperty(window, '__tavrin_page', { configurable: true, get: () => handle, set: v => {
      handle = v;
      const real = v.mock.tavrin_sync;
      const held = new Promise(resolve => { window.__letSyncGo = resolve; });
      v.mock.tavrin_sync = function () { return held.then(() => real.apply(v.mock, arguments)); };
    } });
  } });
  await p.evaluate(() => window.__tavrin_page.setView('modpack'));
  assert.equal(await p.textContent('#modpack-empty-why'), 'Список модов читается с сервера прямо сейчас — подождите несколько секунд.');
  assert.equal(await p.isDisabled('#btn-empty-verify'), true);
  await p.evaluate(() => window.__letSyncGo());
  await p.waitForFunction(() => window.__tavrin_page.state.phase === 'error');
  assert.match(await p.textContent('#modpack-empty-why'), /^Список модов получить не удалось/);
  assert.equal(await p.isDisabled('#btn-empty-verify'), false);
  await p.close();
});

test('settings: the character list keeps a saved character that is gone', async () => {
  await page.evaluate(() => {
    const p = window.__tavrin_page;
    p.state.info.characters = ['Bjorn', 'Sigrid'];
    p.state.info.settings.character = 'Ghost';
    p.setLang('ru');
    p.setView('settings');
  });
  const r = await page.evaluate(() => {
    const s = document.getElementById('set-character');
    return { options: [...s.options].map(o => o.value + '=' + o.textContent), value: s.value };
  });
  assert.deepEqual(r, { options: ['=Выбирать в игре', 'Bjorn=Bjorn', 'Sigrid=Sigrid', 'Ghost=Ghost'], value: 'Ghost' });
});

test('settings: switches, cache and restore', async () => {
  await spy('tavrin_setSetting');
  await page.click('#set-autoplay');
  assert.deepEqual(await calls('tavrin_setSetting'), [['autoplay', true]]);
  assert.equal(await page.evaluate(() => document.getElementById('set-autoupdate').checked), true);
  await page.click('#btn-cache');
  await page.clock.runFor(200);
  await page.waitForFunction(() => document.getElementById('set-cache-size').textContent === '0 МБ');
  await spy('tavrin_configBackups');
  await page.click('#btn-restore');
  await page.clock.runFor(200);
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Возвращено файлов: 3');
  await page.clock.runFor(200);
  assert.equal((await calls('tavrin_configBackups')).length, 1);
  await page.evaluate(() => { window.__tavrin_page.mock.tavrin_configBackups = () => Promise.resolve(null); });
  await page.click('#btn-restore');
  await page.clock.runFor(200);
  await page.waitForFunction(() => document.getElementById('btn-restore').hidden);
});

test('reinstall and rollback ask twice', async () => {
  await spy('tavrin_reinstall');
  await page.click('#btn-reinstall');
  assert.equal(await page.textContent('#btn-reinstall'), 'Точно? Нажмите ещё раз');
  await page.clock.runFor(4100);
  assert.equal(await page.textContent('#btn-reinstall'), 'Переустановить');
  await page.click('#btn-reinstall');
  await page.clock.runFor(4100);
  await page.click('#btn-reinstall');
  assert.deepEqual(await calls('tavrin_reinstall'), []);
  await page.click('#btn-reinstall');
  assert.deepEqual(await calls('tavrin_reinstall'), [[]]);
  assert.equal(await page.textContent('#btn-reinstall'), 'Переустановить');
  assert.equal(await page.isVisible('#row-rollback'), true);
  assert.match(await page.textContent('#set-rollback-sub'), /1\.2\.1/);
  await page.evaluate(() => { window.__tavrin_page.state.info.can_rollback = false; window.__tavrin_page.setLang('ru'); });
  assert.equal(await page.isHidden('#row-rollback'), true);
});

test('help: the licences link shows licenses.txt and hides it again', async () => {
  await page.evaluate(() => window.__tavrin_page.setView('help'));
  await page.click('.licenses-link');
  await page.waitForFunction(() => /SIL Open Font License/.test((document.querySelector('#help-body pre.licenses') || {}).textContent || ''));
  await page.click('.licenses-link');
  assert.equal(await page.locator('#help-body pre.licenses').count(), 0);
  assert.equal(await page.url().endsWith('index.html?tick=5'), true);
  assert.deepEqual(page.errors, []);
});
