// Translation lookup: every fixed text the page shows goes through t(), so a language switch redraws the
// whole page without reloading it.
import ru from './lang/ru.js';
import en from './lang/en.js';
import { state } from './state.js';

export const I18N = { ru, en };

// The text of a key in the page's language, else in Russian, else the key itself; every {name} of vars
// (a function is called for its value) is replaced.
export function t(key, vars) {
  const dict = I18N[state.lang] || I18N.ru;
  let text = dict[key];
  if (text == null || text === '') text = I18N.ru[key];
  if (text == null || text === '') text = key;
  if (vars) {
    for (const name of Object.keys(vars)) {
      let value = vars[name];
      if (typeof value === 'function') value = value();
      text = text.split('{' + name + '}').join(String(value));
    }
  }
  return text;
}

// Whether the key has a text in the page's language or in Russian.
export function hasText(key) {
  return !!((I18N[state.lang] || I18N.ru)[key] || I18N.ru[key]);
}

// The word for "mods" that fits the count n.
export function modsWord(n) {
  if (state.lang === 'en') return t(n === 1 ? 'mods.1' : 'mods.5');
  const d = n % 10;
  const h = n % 100;
  if (d === 1 && h !== 11) return t('mods.1');
  if (d >= 2 && d <= 4 && (h < 10 || h >= 20)) return t('mods.2');
  return t('mods.5');
}
