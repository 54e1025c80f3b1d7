// The modpack view: the manifest's packages by category, their descriptions and the optional switches.
import { state, optionalOn } from './state.js';
import { t, modsWord } from './i18n.js';
import { $, el, icon, setText } from './dom.js';
import { toast } from './toast.js';
import { api } from './bridge.js';
import { sync, verifyFiles } from './play.js';

const THUNDERSTORE = 'https://thunderstore.io/';

function catLabel(pkg) {
  if (state.lang === 'en' && pkg.category_en) return pkg.category_en;
  if (pkg.category) return pkg.category;
  return t('modpack.other');
}

function summaryOf(pkg) {
  if (state.lang === 'en' && pkg.summary_en) return pkg.summary_en;
  return pkg.summary || '';
}

export function thunderstoreURL(name) {
  const i = name.indexOf('-');
  if (i > 0) return THUNDERSTORE + 'c/valheim/p/' + encodeURIComponent(name.slice(0, i)) + '/' + encodeURIComponent(name.slice(i + 1)) + '/';
  return THUNDERSTORE + 'c/valheim/';
}

function titleOf(pkg, doc) {
  if (doc.title) return String(doc.title);
  if (pkg.title) return pkg.title;
  const i = pkg.name.indexOf('-');
  return i > 0 ? pkg.name.slice(i + 1) : pkg.name;
}

export function renderModpack() {
  const acc = $('mod-acc');
  acc.textContent = '';
  const m = state.manifest;
  if (!m) {
    setText('modpack-meta', '');
    $('modpack-meta').title = '';
    $('modpack-empty').hidden = false;
    setText('modpack-empty-why', t(state.phase === 'sync' ? 'modpack.empty.sync' : 'modpack.empty.error'));
    $('btn-empty-verify').disabled = state.phase === 'sync';
    return;
  }
  $('modpack-empty').hidden = true;
  const mods = Array.isArray(m.mods) ? m.mods : [];
  const meta = t('modpack.meta', {
    v: m.modpack ? m.modpack.version : '', g: m.game ? m.game.version : '', n: mods.length, mods: modsWord(mods.length)
  });
  setText('modpack-meta', meta);
  $('modpack-meta').title = meta;
  const groups = new Map();
  for (const pkg of mods) {
    const label = catLabel(pkg);
    if (!groups.has(label)) groups.set(label, []);
    groups.get(label).push(pkg);
  }
  if (state.openCat == null || !groups.has(state.openCat)) state.openCat = groups.size ? groups.keys().next().value : null;
  const items = [];
  for (const [label, pkgs] of groups) {
    const item = el('div', 'cat');
    item.setAttribute('role', 'listitem');
    const head = el('button', 'cat-head');
    head.type = 'button';
    head.appendChild(icon('i-chev', 'chev'));
    head.appendChild(el('span', 'cat-label', label));
    head.appendChild(el('b', 'count', String(pkgs.length)));
    const body = el('div', 'cat-body');
    for (const pkg of pkgs) body.appendChild(modNode(pkg, label));
    item.appendChild(head);
    item.appendChild(body);
    head.addEventListener('click', () => {
      state.openCat = state.openCat === label ? null : label;
      for (const it of items) markOpen(it.node, it.label === state.openCat);
    });
    items.push({ node: item, label: label });
    markOpen(item, label === state.openCat);
    acc.appendChild(item);
  }
}

function markOpen(node, open) {
  node.classList.toggle('open', open);
  node.firstChild.setAttribute('aria-expanded', open ? 'true' : 'false');
}

function modNode(pkg, label) {
  const doc = state.docs && state.docs[pkg.name] && typeof state.docs[pkg.name] === 'object' ? state.docs[pkg.name] : {};
  const en = state.lang === 'en';
  const node = el('div', 'mod');
  node.setAttribute('data-name', pkg.name);
  const head = el('button', 'mod-head');
  head.type = 'button';
  head.appendChild(icon('i-chev', 'chev'));
  const title = el('b', 'mod-title', titleOf(pkg, doc));
  title.title = pkg.name;
  head.appendChild(title);
  const side = pkg.side === 'both' ? 'side.both' : pkg.side === 'server' ? 'side.server' : 'side.client';
  head.appendChild(el('span', 'tag tag-side', t(side)));
  const voice = state.info && state.info.voice ? state.info.voice.pkg : '';
  if (voice && pkg.name === voice) head.appendChild(el('span', 'tag tag-pilot', t('tag.pilot')));
  else if (pkg.optional) head.appendChild(el('span', 'tag tag-optional', t('tag.optional')));
  head.appendChild(el('span', 'mod-ver mono', pkg.version || ''));
  node.appendChild(head);

  const body = el('div', 'mod-body');
  body.appendChild(el('div', 'mod-id mono', pkg.name + ' · ' + t('modpack.version') + ' ' + (pkg.version || '')));
  const desc = en ? summaryOf(pkg) : doc.text || doc.summary || pkg.summary || '';
  if (desc) body.appendChild(el('p', 'mod-desc', String(desc)));
  if (!en && !doc.text) body.appendChild(el('p', 'mod-nodocs', t('modpack.nodocs')));
  let notes = null;
  let notesBtn = null;
  if (en && doc.text) {
    notesBtn = el('button', 'link', t('modpack.ru.show'));
    notesBtn.type = 'button';
    notes = el('div', 'mod-notes');
    notes.hidden = true;
    notes.appendChild(el('p', null, String(doc.text)));
    notesBtn.addEventListener('click', () => {
      notes.hidden = !notes.hidden;
      notesBtn.textContent = t(notes.hidden ? 'modpack.ru.show' : 'modpack.ru.hide');
    });
    body.appendChild(notesBtn);
  }
  if (Array.isArray(doc.changes) && doc.changes.length) {
    const where = en && notes ? notes : body;
    where.appendChild(el('h4', null, t('modpack.changes')));
    const ul = el('ul', 'mod-changes');
    for (const c of doc.changes) ul.appendChild(el('li', null, String(c)));
    where.appendChild(ul);
  }
  if (doc.settings) {
    const chips = String(doc.settings).split(';').map(s => s.trim()).filter(Boolean);
    if (chips.length) {
      body.appendChild(el('h4', null, t('modpack.settings')));
      const box = el('div', 'mod-chips');
      for (const c of chips) box.appendChild(el('span', 'chip-set mono', c));
      body.appendChild(box);
    }
  }
  if (notes) body.appendChild(notes);
  const foot = el('div', 'mod-foot');
  const ts = el('button', 'link', 'Thunderstore');
  ts.type = 'button';
  ts.addEventListener('click', () => api.tavrin_openURL(thunderstoreURL(pkg.name)));
  foot.appendChild(ts);
  if (pkg.optional) foot.appendChild(optionalToggle(pkg));
  body.appendChild(foot);
  node.appendChild(body);

  const open = state.openMod[label] === pkg.name;
  node.classList.toggle('open', open);
  head.setAttribute('aria-expanded', open ? 'true' : 'false');
  head.addEventListener('click', () => {
    state.openMod[label] = state.openMod[label] === pkg.name ? null : pkg.name;
    for (const sib of node.parentNode.children) {
      const on = state.openMod[label] === sib.getAttribute('data-name');
      sib.classList.toggle('open', on);
      sib.firstChild.setAttribute('aria-expanded', on ? 'true' : 'false');
    }
  });
  return node;
}

function optionalToggle(pkg) {
  const box = el('div', 'opt');
  const label = el('label', 'switch-row');
  const sw = el('span', 'switch');
  const input = el('input');
  input.type = 'checkbox';
  input.checked = optionalOn(pkg.name);
  sw.appendChild(input);
  sw.appendChild(el('i'));
  label.appendChild(sw);
  label.appendChild(el('span', null, t('modpack.install')));
  box.appendChild(label);
  box.appendChild(el('span', 'opt-note', t('modpack.optnote')));
  const check = el('button', 'link', t('modpack.checknow'));
  check.type = 'button';
  check.addEventListener('click', () => sync(true));
  box.appendChild(check);
  input.addEventListener('change', async () => {
    const on = input.checked;
    if (state.info && state.info.settings) {
      const copy = Object.assign({}, state.info.settings.optional || {});
      copy[pkg.name] = on;
      state.info.settings.optional = copy;
    }
    await api.tavrin_setSetting('optional:' + pkg.name, on);
    toast(t('optional.saved'));
  });
  return box;
}

let docsAsked = null;
export function loadDocs() {
  if (docsAsked) return;
  docsAsked = api.tavrin_modDocs().then(d => {
    if (d && typeof d === 'object' && !Array.isArray(d)) {
      state.docs = d;
      renderModpack();
    }
  }, () => {}).finally(() => { docsAsked = null; });
}

export function attachModpack() {
  $('btn-empty-verify').addEventListener('click', verifyFiles);
}
