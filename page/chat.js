// The chat view: the read-only chat, its unread badge and its connection state.
import { state } from './state.js';
import { t } from './i18n.js';
import { tsMs, fmtClock } from './format.js';
import { $, el, setText } from './dom.js';
import { api } from './bridge.js';

const CHAT_MAX = 500;

export function loadChat() {
  api.tavrin_chatHistory().then(snap => {
    if (!snap || typeof snap !== 'object') return;
    onChatState(snap);
    addChat(Array.isArray(snap.messages) ? snap.messages : [], true);
  }, e => onChatState({ connected: false, error: String(e && e.message || e) }));
}

// A line's key: its number together with its time, name and text. The service numbers its lines from the
// start again after a restart, so a number seen before may name a new line; the same line delivered twice
// (in the history and again in a backlog) keeps its key.
function chatKey(m) {
  const line = [m.ts, m.name, m.text].join('|');
  return m.seq != null ? 'seq:' + m.seq + '|' + line : line;
}

export function addChat(list, initial) {
  const fresh = [];
  for (const m of list) {
    if (!m || typeof m !== 'object') continue;
    const key = chatKey(m);
    if (state.chatSeen.has(key)) continue;
    state.chatSeen.add(key);
    fresh.push(m);
  }
  if (!fresh.length) return;
  const shown = state.view === 'chat';
  const stick = initial || chatAtBottom() || !shown;
  const box = $('chat-list');
  for (const m of fresh) {
    state.chat.push(m);
    box.appendChild(msgNode(m));
  }
  while (state.chat.length > CHAT_MAX) {
    state.chat.shift();
    if (box.firstChild) box.firstChild.remove();
  }
  $('chat-empty').hidden = state.chat.length > 0;
  if (shown) {
    if (stick) scrollChatToBottom(); else $('chat-new').hidden = false;
  } else if (!initial) {
    state.chatUnread += fresh.length;
    renderChatBadge();
  }
}

function msgNode(m) {
  const row = el('div', 'msg' + (m.kind === 'shout' ? ' shout' : ''));
  row.appendChild(el('span', 'msg-time mono', fmtClock(m.ts != null ? tsMs(m.ts) : Date.now(), false)));
  row.appendChild(document.createTextNode(' '));
  row.appendChild(el('b', 'msg-name', (m.name != null && m.name !== '' ? String(m.name) : '?') + ':'));
  row.appendChild(document.createTextNode(' '));
  if (m.kind === 'shout') {
    row.appendChild(el('span', 'msg-kind', t('chat.shout')));
    row.appendChild(document.createTextNode(' '));
  }
  row.appendChild(el('span', 'msg-text', m.text != null ? String(m.text) : ''));
  return row;
}

function rerenderChat() {
  const box = $('chat-list');
  const frag = document.createDocumentFragment();
  for (const m of state.chat) frag.appendChild(msgNode(m));
  box.textContent = '';
  box.appendChild(frag);
  $('chat-empty').hidden = state.chat.length > 0;
}

export function renderChatBadge() {
  const badge = $('chat-badge');
  const n = state.chatUnread;
  badge.hidden = n <= 0;
  badge.textContent = n > 9 ? '9+' : String(n);
}

function chatAtBottom() {
  const box = $('chat-list');
  return box.scrollHeight - box.scrollTop - box.clientHeight <= 32;
}

export function scrollChatToBottom() {
  const box = $('chat-list');
  box.scrollTop = box.scrollHeight;
  $('chat-new').hidden = true;
}

export function onChatState(p) {
  state.chatConn = { connected: p.connected === true, error: p.error != null ? String(p.error) : '' };
  renderChatState();
}

export function renderChatState() {
  const c = state.chatConn;
  let dot = 'grey';
  let text = 'chat.connecting';
  let hint = t('chat.readonly');
  let warn = false;
  if (c.connected) {
    dot = 'plain'; text = 'chat.connected';
  } else if ($('pw').value.trim() === '') {
    text = 'chat.disconnected'; hint = t('chat.nopw'); warn = true;
  } else if (c.error === 'no_password') {
    // The chat has not polled with the password just entered: it is connecting.
  } else if (/401|password|unauthori[sz]ed/i.test(c.error)) {
    dot = 'red'; text = 'chat.disconnected'; hint = t('chat.badpw'); warn = true;
  } else if (c.error) {
    dot = 'red'; text = 'chat.disconnected'; hint = t('chat.error', { e: c.error }); warn = true;
  }
  $('chat-conn').setAttribute('data-state', dot);
  setText('chat-conn-text', t(text));
  const h = $('chat-hint');
  h.textContent = hint;
  h.title = hint;
  h.classList.toggle('warn', warn);
  rerenderChat();
}

export function attachChat() {
  $('chat-list').addEventListener('scroll', () => { if (chatAtBottom()) $('chat-new').hidden = true; }, { passive: true });
  $('chat-new').addEventListener('click', scrollChatToBottom);
}
