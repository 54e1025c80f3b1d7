// The settings view: preferences, folders, cache, maintenance actions and the launcher's updates.
import { state, onWindows } from './state.js';
import { t } from './i18n.js';
import { GiB, fixed, fmtMb } from './format.js';
import { $, el, setText } from './dom.js';
import { toast } from './toast.js';
import { api, guarded } from './bridge.js';
import { startUpdate } from './shell.js';
import { exportReport, whileNativeSyncStarts } from './play.js';

const SWITCHES = ['autoplay', 'close', 'autostart', 'autoupdate'];
const ASK_MS = 4000;

export function fillSettings() {
  const info = state.info;
  const s = info.settings;
  $('set-lang').value = state.lang;
  for (const key of SWITCHES) $('set-' + key).checked = key === 'autoupdate' ? s.autoupdate !== false : s[key] === true;
  // Windows starts programs "with Windows"; elsewhere they start at log-in.
  const atLogin = !onWindows();
  $('set-autostart-t').setAttribute('data-i18n', atLogin ? 'settings.autostart.login' : 'settings.autostart');
  $('set-autostart-s').setAttribute('data-i18n', atLogin ? 'settings.autostart.login.sub' : 'settings.autostart.sub');
  setText('set-profile-path', info.profile || '');
  $('set-profile-path').title = info.profile || '';
  setText('set-version', info.version || '');
  setText('side-version', info.version ? 'v' + info.version : '');
}

export function renderCacheSize() {
  setText('set-cache-size', fmtMb(state.cacheMb));
}

export function renderCharacters() {
  const select = $('set-character');
  const info = state.info || {};
  const saved = info.settings && typeof info.settings.character === 'string' ? info.settings.character : '';
  const names = Array.isArray(info.characters) ? info.characters.map(String) : [];
  if (saved && !names.includes(saved)) names.push(saved);
  select.textContent = '';
  const none = el('option', null, t('settings.character.none'));
  none.value = '';
  select.appendChild(none);
  for (const name of names) {
    const o = el('option', null, name);
    o.value = name;
    select.appendChild(o);
  }
  select.value = saved;
}

// A button that asks once more before it acts.
function askTwice(id, labelKey, askKey, action) {
  const btn = $(id);
  let timer = 0;
  btn.asking = false;
  btn.addEventListener('click', () => {
    if (!btn.asking) {
      btn.asking = true;
      btn.classList.add('asking');
      btn.textContent = t(askKey);
      timer = setTimeout(() => { btn.asking = false; btn.classList.remove('asking'); btn.textContent = t(labelKey); }, ASK_MS);
      return;
    }
    clearTimeout(timer);
    btn.asking = false;
    btn.classList.remove('asking');
    btn.textContent = t(labelKey);
    action();
  });
}

export function renderReinstall() {
  const e = state.estimate;
  let sub = t('settings.reinstall.sub');
  if (e && e.count > 0) sub += ' · ' + t('welcome.size', { n: e.count, gb: fixed((Number(e.bytes) || 0) / GiB, 1) });
  setText('set-reinstall-sub', sub);
  const btn = $('btn-reinstall');
  btn.textContent = t(btn.asking ? 'reinstall.confirm' : 'btn.reinstall');
}

export function renderRollback() {
  const info = state.info || {};
  $('row-rollback').hidden = info.can_rollback !== true;
  setText('set-rollback-sub', info.previous_build ? t('settings.rollback.sub.v', { v: info.previous_build }) : t('settings.rollback.sub'));
  const btn = $('btn-rollback');
  btn.textContent = t(btn.asking ? 'rollback.confirm' : 'btn.rollback');
}

export function loadBackups() {
  api.tavrin_configBackups().then(list => {
    const has = Array.isArray(list) && list.length > 0;
    $('btn-restore').hidden = !has;
    $('btn-restore').title = has ? String(list[0]) : '';
  }, () => {});
}

async function clearCache() {
  if (await guarded(() => api.tavrin_clearCache(), 'err.launch')) {
    state.cacheMb = 0;
    renderCacheSize();
    toast(t('cache.done'));
  }
}

async function restoreConfigs() {
  const r = await guarded(() => api.tavrin_restoreConfigs(), 'err.launch');
  if (r) {
    toast(t('restore.done', { n: r.count != null ? r.count : 0, v: '' }));
    loadBackups();
  }
}

// The reinstall's own sync runs once it answers; the Play view follows it from the start.
async function reinstall() {
  if (await whileNativeSyncStarts(() => guarded(() => api.tavrin_reinstall(), 'err.install'))) toast(t('reinstall.started'));
}

async function rollback() {
  await guarded(() => api.tavrin_rollback(), 'err.launch');
}

async function checkUpdate() {
  const btn = $('btn-check-update');
  btn.disabled = true;
  btn.textContent = t('update.checking');
  let r = null;
  try { r = await api.tavrin_checkUpdate(); } catch (e) { r = null; }
  btn.disabled = false;
  btn.textContent = t('btn.check_update');
  if (!r || r.ok !== true) toast(t('update.check_failed'));
  else if (r.version) toast(t('update.found', { v: r.version }));
  else toast(t('update.latest'));
}

export function attachSettings() {
  for (const key of SWITCHES) {
    const input = $('set-' + key);
    input.addEventListener('change', () => {
      if (state.info) state.info.settings[key] = input.checked;
      api.tavrin_setSetting(key, input.checked);
    });
  }
  $('set-character').addEventListener('change', () => {
    const v = $('set-character').value;
    if (state.info) state.info.settings.character = v;
    api.tavrin_setSetting('character', v);
  });
  $('btn-cache').addEventListener('click', clearCache);
  $('btn-restore').addEventListener('click', restoreConfigs);
  askTwice('btn-reinstall', 'btn.reinstall', 'reinstall.confirm', reinstall);
  askTwice('btn-rollback', 'btn.rollback', 'rollback.confirm', rollback);
  $('btn-diag').addEventListener('click', exportReport);
  $('btn-check-update').addEventListener('click', checkUpdate);
  $('btn-update').addEventListener('click', startUpdate);
}
