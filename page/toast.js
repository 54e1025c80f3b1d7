// The one toast at the bottom of the main area.
import { $ } from './dom.js';

const TOAST_MS = 5000;

let toastTimer = 0;
export function toast(text) {
  if (!text) return;
  const box = $('toast');
  box.textContent = text;
  box.title = text;
  box.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { box.hidden = true; }, TOAST_MS);
}
