// Layout at the window's minimum size: in both languages, no label of any view is cut.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { freshBrowser, VIEWS } = require('./harness.js');

const SMALLEST = { width: 900, height: 600 };

// Texts that come from outside and may be cut at their end, with the whole text a tooltip away: paths,
// names, values, progress, messages. Everything else is a label.
const DATA = '.sr-only, .cell-path, .path, .lr-name, .ch-name, .mod-title, .player-name, .meta, .toast, .kv dd, #ledger-note, #link-site';

const { open } = freshBrowser(test);

// The labels drawn now whose text does not fit: cut by their own box or by a box around them that clips.
function cutLabels(data) {
  const out = [];
  for (const n of document.querySelectorAll('body *')) {
    if (!n.getClientRects().length || n.closest(data)) continue;
    if (![...n.childNodes].some(c => c.nodeType === Node.TEXT_NODE && c.textContent.trim())) continue;
    const r = n.getBoundingClientRect();
    let cut = getComputedStyle(n).overflowX !== 'visible' && n.scrollWidth > n.clientWidth + 1;
    for (let a = n.parentElement; a && !cut; a = a.parentElement) {
      if (getComputedStyle(a).overflowX === 'visible') continue;
      const ar = a.getBoundingClientRect();
      cut = r.right > ar.right + 1 || r.left < ar.left - 1;
    }
    if (cut) out.push((n.id ? '#' + n.id : n.tagName.toLowerCase() + '.' + n.className) + ' "' + n.textContent.trim() + '"');
  }
  return out;
}

const STATES = [
  ['ready with changes, an update and a restart', 'changes,update,maint', async p => {
    await p.evaluate(() => window.__tavrin_page.setView('modpack'));
    await p.click('.mod[data-name="shudnal-Seasons"] .mod-head').catch(async () => {
      await p.click('.cat:nth-child(2) .cat-head');
      await p.click('.mod[data-name="shudnal-Seasons"] .mod-head');
    });
    await p.click('.cat:has(.mod[data-name="MARDU-ValheimVoiceChat"]) .cat-head');
    await p.click('.mod[data-name="MARDU-ValheimVoiceChat"] .mod-head');
  }],
  ['failed', 'empty', async () => {}],
  ['first run', 'welcome', async p => p.waitForFunction(() => window.__tavrin_page.state.estimate)],
  ['game build behind', 'mismatch', async () => {}],
  ['no password', 'nopw', async () => {}],
  ['server down, on Linux, the terminal open', 'down,linux', async p => p.keyboard.press('Backquote')]
];

for (const lang of ['ru', 'en']) {
  test('every label fits at 900×600 (' + lang + ')', async () => {
    const found = [];
    for (const [name, demo, prep] of STATES) {
      const page = await open('tick=5&lang=' + lang + '&demo=' + demo, { viewport: SMALLEST });
      await page.waitForFunction(() => window.__tavrin_page.state.phase !== 'sync' || !document.getElementById('welcome').hidden);
      await page.waitForFunction(() => window.__tavrin_page.state.status);
      await page.evaluate(() => document.fonts.ready);
      await prep(page);
      for (const v of VIEWS) {
        await page.evaluate(v => window.__tavrin_page.setView(v), v);
        for (const cut of await page.evaluate(cutLabels, DATA)) found.push(name + ' / ' + v + ': ' + cut);
      }
      assert.deepEqual(page.errors, [], name);
      await page.close();
    }
    assert.deepEqual(found, []);
  });
}

test('the map\'s player count shows at the window\'s default size and at the smallest, in both languages', async () => {
  for (const viewport of [{ width: 1000, height: 660 }, SMALLEST]) {
    for (const [lang, text] of [['ru', 'игроков: 6'], ['en', 'players: 6']]) {
      const page = await open('tick=5&lang=' + lang, { viewport });
      await page.waitForFunction(() => window.__tavrin_page.state.status);
      await page.evaluate(() => document.fonts.ready);
      await page.evaluate(() => window.__tavrin_page.setView('map'));
      const at = viewport.width + '×' + viewport.height + ' ' + lang;
      assert.equal(await page.isVisible('#map-players'), true, at);
      assert.equal(await page.textContent('#map-players'), text, at);
      assert.deepEqual(await page.evaluate(cutLabels, DATA), [], at);
      await page.close();
    }
  }
});
