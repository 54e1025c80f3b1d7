// Numbers, sizes and times as the page writes them, in the page's language.
import { state } from './state.js';
import { t } from './i18n.js';

export const GiB = 1073741824;
export const MiB = 1048576;

export function pad2(n) { return String(n).padStart(2, '0'); }

export function tsMs(ts) {
  let n = ts;
  if (typeof ts === 'string') {
    if (ts.trim() !== '' && isFinite(Number(ts))) n = Number(ts);
    else {
      const parsed = Date.parse(ts);
      return isNaN(parsed) ? Date.now() : parsed;
    }
  }
  if (typeof n !== 'number' || !isFinite(n)) return Date.now();
  return n > 1e12 ? n : n * 1000;
}

export function fmtClock(ms, seconds) {
  const d = new Date(ms);
  const hm = pad2(d.getHours()) + ':' + pad2(d.getMinutes());
  return seconds ? hm + ':' + pad2(d.getSeconds()) : hm;
}

export function fixed(x, digits) {
  const text = Number(x).toFixed(digits);
  return state.lang === 'ru' ? text.replace('.', ',') : text;
}

export function fmtMb(mb) {
  if (mb >= 1024) return fixed(mb / 1024, 1) + ' ' + t('unit.gb');
  return Math.round(mb) + ' ' + t('unit.mb');
}

export function fmtBytes(b) {
  if (b >= GiB) return fixed(b / GiB, 2) + ' ' + t('unit.gb');
  return fixed(b / MiB, 1) + ' ' + t('unit.mb');
}

export function fmtPair(done, total) {
  if (total >= GiB) return fixed(done / GiB, 2) + ' / ' + fixed(total / GiB, 2) + ' ' + t('unit.gb');
  return fixed(done / MiB, 1) + ' / ' + fixed(total / MiB, 1) + ' ' + t('unit.mb');
}

export function ago(ms) {
  const m = Math.round((Date.now() - ms) / 60000);
  if (m < 1) return t('ago.now');
  if (m < 60) return t('ago.min', { n: m });
  return t('ago.hour', { n: Math.round(m / 60) });
}

export function fmtInt(n) { return Number(n).toLocaleString(state.lang === 'en' ? 'en-US' : 'ru-RU'); }
