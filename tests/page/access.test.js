// Accessibility by keyboard: Tab reaches and Enter or Space works every control, each with a visible focus
// ring; the terminal keeps the focus and gives it back; buttons that show an icon only have names.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { freshBrowser, VIEWS, phase, showView: view } = require('./harness.js');

const { open } = freshBrowser(test);

// Everything the keyboard can act on in the document as shown: visible, enabled, not taken out of the order.
const CONTROLS = `[...document.querySelectorAll('button, input, select, textarea, a[href], iframe, [tabindex]')]
  .filter(n => !n.disabled && n.tabIndex >= 0 && n.getClientRects().length && getComputedStyle(n).visibility !== 'hidden')`;

// Tabs through the page from its start and gives every control reached with its focus ring.
async function tabRound(page, max) {
  // A stand-in control before everything else: the round starts there and ends when the focus leaves the
  // document or comes back to it.
  await page.evaluate(() => {
    const from = document.createElement('button');
    from.id = 'round-start';
    document.body.prepend(from);
    from.focus();
  });
  const reached = [];
  for (let i = 0; i < max; i++) {
    await page.keyboard.press('Tab');
    // Focus that enters the map's frame is passed on by the frame's own process: the stand-in map has no
    // controls, so it comes back out a moment later. The round reads where the focus has settled.
    await page.waitForFunction(() => {
      const n = document.activeElement;
      return !document.hasFocus() || (n && n !== document.body && n.id !== 'map-frame');
    });
    const r = await page.evaluate(() => {
      const n = document.activeElement;
      if (!n || n === document.body) return null;
      const id = n.id || n.getAttribute('data-view') || n.getAttribute('data-map-page') || n.className || n.tagName;
      // The ring is the control's own outline, or, for a switch, that of the track drawn after it.
      const ringOf = n.matches('.switch input') ? n.nextElementSibling : n;
      const st = getComputedStyle(ringOf);
      return { id: String(id), ring: st.outlineStyle !== 'none' && parseFloat(st.outlineWidth) >= 2, node: window.__tavrinMark(n) };
    });
    if (!r || r.id === 'round-start') break;
    reached.push(r);
  }
  await page.evaluate(() => document.getElementById('round-start').remove());
  return reached;
}

test('Tab reaches every control of every view, each with a visible focus ring', async () => {
  for (const lang of ['ru', 'en']) {
    const page = await open('tick=5&demo=changes&lang=' + lang);
    await phase(page, 'ready');
    await page.waitForFunction(() => Object.keys(window.__tavrin_page.state.docs).length > 0);
    await page.evaluate(() => {
      let next = 0;
      window.__tavrinMark = n => { if (!n.__mark) n.__mark = ++next; return n.__mark; };
    });
    for (const v of VIEWS) {
      await view(page, v);
      if (v === 'modpack') await page.click('.mod .mod-head');
      // A map page that has loaded takes the focus: the round starts after that.
      if (v === 'map') await page.waitForFunction(() => document.getElementById('map-loading').hidden);
      const reached = await tabRound(page, 200);
      // The map's frame holds the site's page: Tab enters it where that page has controls of its own.
      const want = await page.evaluate(CONTROLS + '.filter(n => n.id !== "map-frame").map(n => window.__tavrinMark(n))');
      const got = new Set(reached.map(r => r.node));
      const missed = await page.evaluate(([want, got]) => want.filter(m => !got.includes(m)).map(m =>
        [...document.querySelectorAll('*')].find(n => n.__mark === m)).map(n => n.outerHTML.slice(0, 120)), [want, [...got]]);
      assert.deepEqual(missed, [], lang + ' ' + v + ': not reached with Tab');
      assert.deepEqual(reached.filter(r => !r.ring).map(r => r.id), [], lang + ' ' + v + ': no focus ring');
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test('Enter and Space work the controls', async () => {
  const page = await open('tick=5&demo=empty');
  await phase(page, 'error');
  // Enter on a rail button shows its view; Space on a switch turns it.
  await page.focus('.rail-btn[data-view="settings"]');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.__tavrin_page.state.view), 'settings');
  const before = await page.isChecked('#set-autoplay');
  await page.focus('#set-autoplay');
  await page.keyboard.press('Space');
  assert.equal(await page.isChecked('#set-autoplay'), !before);
  await page.focus('#set-lang');
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  await page.keyboard.press('ArrowUp');
  await page.waitForFunction(() => document.documentElement.lang === 'ru');
  // Space unfolds the error's details, Enter folds them again.
  await page.focus('.rail-btn[data-view="play"]');
  await page.keyboard.press('Space');
  await page.focus('#err-toggle');
  await page.keyboard.press('Space');
  assert.equal(await page.isVisible('#err-detail'), true);
  await page.keyboard.press('Enter');
  assert.equal(await page.isVisible('#err-detail'), false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the terminal takes the focus, keeps it inside, and gives it back on Escape', async () => {
  const page = await open('tick=5');
  await phase(page, 'ready');
  await page.focus('#btn-term');
  await page.keyboard.press('Enter');
  const inside = () => page.evaluate(() => document.getElementById('term').contains(document.activeElement));
  assert.equal(await inside(), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'term-out');
  const seen = new Set();
  for (let i = 0; i < 14; i++) {
    await page.keyboard.press(i < 7 ? 'Tab' : 'Shift+Tab');
    assert.equal(await inside(), true, 'Tab ' + i);
    seen.add(await page.evaluate(() => document.activeElement.id));
  }
  assert.deepEqual([...seen].sort(), ['btn-term-clear', 'btn-term-close', 'btn-term-copy', 'btn-term-logs', 'term-handle', 'term-out']);
  // The handle moves with the arrow keys.
  await page.focus('#term-handle');
  const height = () => page.evaluate(() => Number(document.getElementById('term-handle').getAttribute('aria-valuenow')));
  const first = await height();
  await page.keyboard.press('ArrowUp');
  assert.equal(await height(), Math.min(75, first + 5));
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await height(), Math.min(75, first + 5) - 10);
  assert.equal(await page.evaluate(() => localStorage.getItem('tavrin.termh')), (Math.min(75, first + 5) - 10).toFixed(1) + '%');
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#term'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-term');
  // Opened with the key from anywhere, it gives the focus back there.
  await page.focus('#btn-verify');
  await page.keyboard.press('Backquote');
  assert.equal(await inside(), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-verify');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('buttons that show only an icon are named in both languages', async () => {
  const page = await open('tick=5');
  await phase(page, 'ready');
  const names = () => page.evaluate(() => ['btn-term', 'btn-term-close', 'pw-eye', 'ledger-toggle', 'lang', 'term-handle']
    .map(id => document.getElementById(id).getAttribute('aria-label')));
  const ru = await names();
  await page.evaluate(() => window.__tavrin_page.setLang('en'));
  const en = await names();
  assert.deepEqual(ru, ['Терминал (`)', 'Закрыть терминал', 'Показать пароль', 'Показать список модов', 'EN — Switch to English', 'Высота терминала']);
  assert.deepEqual(en, ['Terminal (`)', 'Close terminal', 'Show password', 'Show the mod list', 'RU — Переключить на русский', 'Terminal height']);
  await page.close();
});
