// The help view and its licence texts.
import { onWindows } from './state.js';
import { t } from './i18n.js';
import { $, el } from './dom.js';

export function renderHelp() {
  $('help-body').innerHTML = t(onWindows() ? 'help.body' : 'help.body.other');
}

async function toggleLicenses(link) {
  const para = link.closest('p');
  const next = para.nextElementSibling;
  if (next && next.classList.contains('licenses')) { next.remove(); return; }
  const pre = el('pre', 'licenses mono');
  pre.tabIndex = 0;  // a scrolling block the keyboard reaches
  para.after(pre);
  try {
    const r = await fetch('licenses.txt');
    if (!r.ok) throw new Error('HTTP ' + r.status + ' ' + r.statusText);
    pre.textContent = await r.text();
  } catch (e) {
    pre.textContent = String(e && e.message || e);
  }
}

export function attachHelp() {
  $('help-body').addEventListener('click', e => {
    const link = e.target.closest && e.target.closest('.licenses-link');
    if (!link) return;
    e.preventDefault();
    toggleLicenses(link);
  });
}
