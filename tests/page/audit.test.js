// An axe-core audit of the page: every view in every state, in both languages, without a serious or a
// critical violation.
'use strict';

const fs = require('fs');
const test = require('node:test');
const assert = require('node:assert/strict');
const { freshBrowser, VIEWS, phase, showView: view } = require('./harness.js');

const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const { open } = freshBrowser(test);

// The serious and critical violations axe finds in the document as it is drawn now.
async function audit(page) {
  if (!await page.evaluate(() => typeof window.axe === 'object')) await page.evaluate(AXE);
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter(v => v.impact === 'serious' || v.impact === 'critical')
      .map(v => v.id + ': ' + v.nodes.map(n => n.target.join(' ') + ' (' + (n.failureSummary || '').replace(/\s+/g, ' ') + ')').join('; '));
  });
}

// Each state: its demo switches and what brings the page there, with the views where it shows.
const STATES = [
  ['syncing', 'tick=300', async p => p.waitForFunction(() => window.__tavrin_page.state.ledger.size >= 3), ['play', 'modpack', 'server']],
  ['ready with changes, the ledger unfolded', 'tick=5&demo=changes', async p => {
    await phase(p, 'ready');
    await p.click('#ledger-toggle');
  }, VIEWS],
  ['offline', 'tick=5&demo=offline', async p => phase(p, 'ready'), ['play', 'modpack']],
  ['failed, the details open', 'tick=5&demo=empty', async p => {
    await phase(p, 'error');
    await p.click('#err-toggle');
  }, ['play', 'modpack', 'server']],
  ['game build behind', 'tick=5&demo=mismatch', async p => phase(p, 'mismatch'), ['play', 'server']],
  ['first run', 'tick=5&demo=welcome', async p => p.waitForFunction(() => window.__tavrin_page.state.estimate), ['play', 'settings']],
  ['no password, chat refused', 'tick=5&demo=nopw', async p => phase(p, 'ready'), ['play', 'chat']],
  ['wrong password', 'tick=5&demo=401', async p => p.waitForFunction(() => document.getElementById('chat-hint').classList.contains('warn')), ['chat']],
  ['server down, an update offered', 'tick=5&demo=down,update', async p => {
    await phase(p, 'ready');
    await p.waitForFunction(() => window.__tavrin_page.state.status);
  }, ['play', 'server', 'map', 'chat']],
  ['on Linux', 'tick=5&demo=linux', async p => phase(p, 'ready'), ['settings']],
  ['restart announced', 'tick=5&demo=maint', async p => p.waitForFunction(() => window.__tavrin_page.state.status), ['play']],
  ['terminal open, a toast', 'tick=5', async p => {
    await phase(p, 'ready');
    await p.evaluate(() => window.__tavrin_event('error', { code: 'checksum', message: 'install: A-1: checksum mismatch', detail: 'install: A-1: checksum mismatch' }));
    await p.evaluate(() => window.__tavrin_event('progress', { name: 'A-1', done: 1048576, total: 3145728, speed: 1048576 }));
    await p.keyboard.press('Backquote');
    await p.click('#btn-term-copy');
  }, ['play', 'settings']],
  ['modpack entries open', 'tick=5', async p => {
    await phase(p, 'ready');
    await p.waitForFunction(() => Object.keys(window.__tavrin_page.state.docs).length > 0);
    await view(p, 'modpack');
    await p.click('.cat:nth-child(2) .cat-head');
    await p.click('.mod[data-name="shudnal-Seasons"] .mod-head');
    await p.click('.cat:has(.mod[data-name="MARDU-ValheimVoiceChat"]) .cat-head');
    await p.click('.mod[data-name="MARDU-ValheimVoiceChat"] .mod-head');
  }, ['modpack']],
  ['chronicle, licences and a question open', 'tick=5', async p => {
    await phase(p, 'ready');
    await view(p, 'server');
    await p.click('#srv-chron-toggle');
    await view(p, 'help');
    await p.click('.licenses-link');
    await p.waitForSelector('#help-body pre.licenses');
    await view(p, 'settings');
    await p.click('#btn-reinstall');
  }, ['server', 'help', 'settings']]
];

for (const lang of ['ru', 'en']) {
  test('axe finds nothing serious in any view or state (' + lang + ')', async () => {
    const found = [];
    for (const [name, query, prep, views] of STATES) {
      const page = await open(query + '&lang=' + lang);
      await prep(page);
      for (const v of views) {
        await view(page, v);
        for (const problem of await audit(page)) found.push(name + ' / ' + v + ': ' + problem);
      }
      assert.deepEqual(page.errors, [], name);
      await page.close();
    }
    assert.deepEqual(found, []);
  });
}
