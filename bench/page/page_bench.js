#!/usr/bin/env node
// Page benchmark: the first paint of a fresh page against a page of one line of text from the same server; then
// pushes 1,500 journal events and 300 progress events into the page (browser mock, terminal open) and switches
// the language with a full terminal. Prints the slowest handler call of each kind and the ratio to an ignored
// event measured in the same run. Goals: every handler under 4 ms, a language switch under 50 ms.
'use strict';

const { start } = require('../../tests/page/harness.js');

const BASELINE = '<!DOCTYPE html><html lang="en"><title>Baseline</title><p>Tavrin Plus</p></html>';
const PAINTS = 9;

// The median of the first contentful paints of fresh pages at the address, in ms from their navigation.
async function firstPaint(h, url) {
  const times = [];
  for (let i = 0; i < PAINTS; i++) {
    const page = await h.context.newPage();
    await page.goto(url);
    times.push(await page.evaluate(() => new Promise(resolve => {
      new PerformanceObserver((list, observer) => {
        const paint = list.getEntriesByName('first-contentful-paint')[0];
        if (paint) { observer.disconnect(); resolve(paint.startTime); }
      }).observe({ type: 'paint', buffered: true });
    })));
    await page.close();
  }
  times.sort((a, b) => a - b);
  return times[times.length >> 1];
}

(async () => {
  const h = await start({ pages: { 'baseline.html': BASELINE } });
  try {
    const paintBase = await firstPaint(h, h.base + 'baseline.html');
    const paint = await firstPaint(h, h.base + 'index.html?tick=5');
    console.log('first paint (median of ' + PAINTS + '): ' + paint.toFixed(1) + ' ms, baseline page ' + paintBase.toFixed(1) + ' ms (' +
      (paint / paintBase).toFixed(2) + 'x baseline)');
    const page = await h.open('tick=5');
    await page.waitForFunction(() => ['ready', 'mismatch'].includes(window.__tavrin_page.state.phase));
    const r = await page.evaluate(async () => {
      const p = window.__tavrin_page;
      // The native side delivers every event as a script evaluation of its own, so each call here runs in a
      // task of its own too; the browser then does its housekeeping between events, as it would for real.
      const channel = new MessageChannel();
      const nextTask = () => new Promise(resolve => { channel.port1.onmessage = () => resolve(); channel.port2.postMessage(0); });
      const time = fn => { const t0 = performance.now(); fn(); return performance.now() - t0; };
      const stats = list => {
        const s = list.slice().sort((a, b) => a - b);
        return { n: s.length, median: s[s.length >> 1], p99: s[Math.floor(s.length * 0.99)], max: s[s.length - 1], over4: s.filter(x => x >= 4).length };
      };
      p.setView('play');
      document.getElementById('btn-term').click();
      const baseline = [];
      for (let i = 0; i < 1500; i++) { await nextTask(); baseline.push(time(() => window.__tavrin_event('ignored_by_page', { i }))); }
      const logs = [];
      for (let i = 0; i < 1500; i++) {
        const ev = i % 3 === 0
          ? { ts: Math.floor(Date.now() / 1000), line: 'Therzie-Warfare 1.7.9 installed: ' + i + ' files', key: 'installed', args: ['Therzie-Warfare', '1.7.9', String(i)] }
          : { ts: Math.floor(Date.now() / 1000), line: 'line ' + i + ' of a long journal with some text in it', key: i % 3 === 1 ? 'unknown_key' : '' };
        await nextTask();
        logs.push(time(() => window.__tavrin_event('log', ev)));
      }
      const progress = [];
      const names = ['Therzie-Warfare-1.7.9', 'Horem-MushroomMonsters-5.0.2', 'shudnal-Seasons-1.5.3'];
      for (let i = 0; i < 300; i++) {
        const total = 120 * 1048576;
        await nextTask();
        progress.push(time(() => window.__tavrin_event('progress', { name: names[i % 3], done: Math.round(total * (i + 1) / 300), total, speed: 9.7 * 1048576 })));
      }
      const lines = p.state.term.lines.length;
      const langs = [];
      for (let i = 0; i < 6; i++) langs.push(time(() => p.setLang(p.state.lang === 'ru' ? 'en' : 'ru')));
      return { baseline: stats(baseline), log: stats(logs), progress: stats(progress), lang: stats(langs), lines };
    });
    const ms = x => x.toFixed(3) + ' ms';
    const base = Math.max(r.baseline.p99, 0.1); // the browser's timer resolution is 0.1 ms
    console.log('baseline (ignored event): p99 ' + ms(r.baseline.p99) + ', max ' + ms(r.baseline.max));
    for (const [name, s, goal] of [['log event', r.log, 4], ['progress event', r.progress, 4]]) {
      console.log(name + ' x' + s.n + ': median ' + ms(s.median) + ', p99 ' + ms(s.p99) + ' (' + (s.p99 / base).toFixed(1) + 'x baseline), max ' + ms(s.max) + ', ' + s.over4 + ' calls at 4 ms or more; goal < ' + goal + ' ms: ' + (s.max < goal ? 'met' : 'MISSED'));
    }
    console.log('language switch with ' + r.lines + ' terminal lines x' + r.lang.n + ': median ' + ms(r.lang.median) +
      ', max ' + ms(r.lang.max) + ' (' + (r.lang.median / base).toFixed(0) + 'x baseline); goal < 50 ms: ' + (r.lang.max < 50 ? 'met' : 'MISSED'));
    await page.close();
  } finally {
    await h.close();
  }
})().catch(e => { console.error(e); process.exit(1); });
