// The journal terminal: the launcher's journal and the sync's own lines, in a resizable pane.
import { state } from './state.js';
import { I18N, t } from './i18n.js';
import { tsMs, fmtClock } from './format.js';
import { $, el, copyText } from './dom.js';
import { toast } from './toast.js';
import { api, openTarget } from './bridge.js';

const TERM_MAX = 1500;

function lineText(line) {
  return line.key ? line.text + t(line.key, line.vars) : line.text;
}

export function termPush(ms, text, kind, key, vars) {
  const term = state.term;
  const line = { ms: ms, text: text || '', cls: kind || '', node: null, key: key || null, vars: vars || null };
  term.lines.push(line);
  if (term.lines.length > TERM_MAX) {
    const old = term.lines.shift();
    old.dropped = true;
    if (old.node) { old.node.remove(); old.node = null; }
    if (term.cleared > 0) term.cleared--;
  }
  if (term.open) termShow(line);
  return line;
}

export function termUpdate(line, text) {
  line.text = text;
  line.key = null;
  line.vars = null;
  if (line.node) line.node.lastChild.textContent = text;
}

function termRow(line) {
  const row = el('div', 'tl' + (line.cls ? ' tl-' + line.cls : ''));
  row.appendChild(el('span', 'tl-time', fmtClock(line.ms, true)));
  row.appendChild(el('span', 'tl-text', lineText(line)));
  line.node = row;
  return row;
}

// Whether the output sits at (within 40 px of) its end; kept by the scroll handler so that adding a line
// never has to measure the pane.
let termStick = true;
let termScrollQueued = false;

function termOnScroll() {
  const out = $('term-out');
  termStick = out.scrollHeight - out.scrollTop - out.clientHeight <= 40;
}

function termScrollEnd() {
  if (termScrollQueued) return;
  termScrollQueued = true;
  requestAnimationFrame(() => {
    termScrollQueued = false;
    const out = $('term-out');
    out.scrollTop = out.scrollHeight;
    termStick = true;
    // Rows off screen are laid out lazily; the second pass lands on the real end.
    requestAnimationFrame(() => { out.scrollTop = out.scrollHeight; });
  });
}

function termShow(line) {
  const out = $('term-out');
  const empty = out.firstChild && out.firstChild.classList.contains('tl-empty') ? out.firstChild : null;
  if (empty) empty.remove();
  out.appendChild(termRow(line));
  if (termStick) termScrollEnd();
}

// A language switch re-words the keyed lines in place.
export function termRelang() {
  for (let i = state.term.cleared; i < state.term.lines.length; i++) {
    const line = state.term.lines[i];
    if (line.key && line.node) line.node.lastChild.textContent = lineText(line);
  }
  const empty = $('term-out').querySelector('.tl-empty');
  if (empty) empty.textContent = t('term.empty');
}

function termRedraw() {
  const out = $('term-out');
  const term = state.term;
  for (const line of term.lines) line.node = null;
  const frag = document.createDocumentFragment();
  for (let i = term.cleared; i < term.lines.length; i++) frag.appendChild(termRow(term.lines[i]));
  if (term.cleared >= term.lines.length) frag.appendChild(el('div', 'tl-empty', t('term.empty')));
  out.textContent = '';
  out.appendChild(frag);
  termStick = true;
  termScrollEnd();
}

// Where the focus was when the terminal took it; it goes back there when the terminal closes.
let termReturn = null;

export function setTerm(open) {
  const term = $('term');
  const focused = document.activeElement;
  const hadFocus = !!focused && term.contains(focused);
  if (open && !state.term.open) termReturn = focused && !hadFocus ? focused : null;
  state.term.open = !!open;
  term.hidden = !open;
  $('btn-term').setAttribute('aria-pressed', open ? 'true' : 'false');
  $('btn-term').classList.toggle('on', !!open);
  try { localStorage.setItem('tavrin.term', open ? '1' : '0'); } catch (e) { /* storage unavailable */ }
  if (open) {
    termRedraw();
    $('term-handle').setAttribute('aria-valuenow', String(Math.round(termHeight())));
    $('term-out').focus({ preventScroll: true });
  } else {
    for (const line of state.term.lines) line.node = null;
    $('term-out').textContent = '';
    const back = termReturn;
    termReturn = null;
    if (hadFocus && back && back.isConnected && back.getClientRects().length) back.focus({ preventScroll: true });
  }
}

// Tab and Shift+Tab go round the terminal's controls while the focus is in it.
export function termTab(e) {
  const list = [...$('term').querySelectorAll('button, [tabindex="0"]')].filter(n => !n.disabled && n.getClientRects().length);
  if (!list.length) return;
  const at = list.indexOf(document.activeElement);
  const next = e.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : (at + 1) % list.length;
  e.preventDefault();
  list[next].focus();
}

export function onLog(line) {
  const ms = line.ts != null ? tsMs(line.ts) : Date.now();
  if (line.key && Object.prototype.hasOwnProperty.call(I18N.ru, 'log.' + line.key)) {
    termPush(ms, '', '', 'log.' + line.key, Array.isArray(line.args) ? line.args : []);
  } else {
    termPush(ms, typeof line.line === 'string' ? line.line : '', '');
  }
}

async function termCopy() {
  const term = state.term;
  const text = term.lines.slice(term.cleared).map(l => fmtClock(l.ms, true) + '  ' + lineText(l)).join('\n');
  if (await copyText(text)) toast(t('term.copied'));
}

function termClear() {
  state.term.cleared = state.term.lines.length;
  state.term.progress = {};
  if (state.term.open) termRedraw();
}

const TERM_HEIGHT = /^\d+(\.\d+)?%$/;
const TERM_LOW = 18;
const TERM_HIGH = 75;
const TERM_STEP = 5;

// The terminal's height in percent of the main area: as set, else as drawn, else the default.
function termHeight() {
  const set = $('term').style.height;
  if (TERM_HEIGHT.test(set)) return parseFloat(set);
  const main = $('main').getBoundingClientRect().height;
  const drawn = $('term').getBoundingClientRect().height;
  return main > 0 && drawn > 0 ? drawn / main * 100 : 38;
}

function setTermHeight(pct, save) {
  const p = Math.min(TERM_HIGH, Math.max(TERM_LOW, pct));
  $('term').style.height = p.toFixed(1) + '%';
  $('term-handle').setAttribute('aria-valuenow', String(Math.round(p)));
  if (save) {
    try { localStorage.setItem('tavrin.termh', p.toFixed(1) + '%'); } catch (err) { /* storage unavailable */ }
  }
}

// The handle moves with the arrow keys too.
function termResizeKey(e) {
  const step = e.key === 'ArrowUp' ? TERM_STEP : e.key === 'ArrowDown' ? -TERM_STEP : 0;
  if (!step) return;
  e.preventDefault();
  setTermHeight(termHeight() + step, true);
}

function termResizeStart(e) {
  e.preventDefault();
  const handle = $('term-handle');
  const main = $('main');
  let pct = null;
  handle.setPointerCapture(e.pointerId);
  const move = ev => {
    const r = main.getBoundingClientRect();
    pct = (r.bottom - ev.clientY) / r.height * 100;
    setTermHeight(pct, false);
  };
  const up = () => {
    handle.removeEventListener('pointermove', move);
    handle.removeEventListener('pointerup', up);
    handle.removeEventListener('pointercancel', up);
    if (pct != null) setTermHeight(pct, true);
  };
  handle.addEventListener('pointermove', move);
  handle.addEventListener('pointerup', up);
  handle.addEventListener('pointercancel', up);
}

export function attachTerminal() {
  $('btn-term').addEventListener('click', () => setTerm(!state.term.open));
  $('btn-term-close').addEventListener('click', () => setTerm(false));
  $('btn-term-copy').addEventListener('click', termCopy);
  $('btn-term-clear').addEventListener('click', termClear);
  $('btn-term-logs').addEventListener('click', () => openTarget('logs'));
  $('term-handle').addEventListener('pointerdown', termResizeStart);
  $('term-handle').addEventListener('keydown', termResizeKey);
  $('term-out').addEventListener('scroll', termOnScroll, { passive: true });
}

// At start: the height and the open state the terminal had when the page was last closed, and the journal
// so far.
export async function loadJournal() {
  let wasOpen = false;
  let height = null;
  try {
    wasOpen = localStorage.getItem('tavrin.term') === '1';
    height = localStorage.getItem('tavrin.termh');
  } catch (e) { /* storage unavailable */ }
  if (height && TERM_HEIGHT.test(height)) setTermHeight(parseFloat(height), false);
  try {
    const lines = await api.tavrin_getLog();
    if (Array.isArray(lines)) for (const line of lines) if (line && typeof line === 'object') onLog(line);
  } catch (e) { /* the terminal stays empty */ }
  if (wasOpen) setTerm(true);
}
