// The bridge client: the launcher's bound operations as promises, or the browser mock's where the page
// runs without the launcher.
import { t } from './i18n.js';
import { toast } from './toast.js';
import { createMock } from './mock.js';

export const native = typeof window.tavrin_getState === 'function';
// The launcher's own server marks the page. There the bridge belongs to the window, and a page without
// it is a fault to show; the demonstration (fake status, fake Play) is only for a page served by
// anything else: the browser tests, a file opened by hand. The mock stays in the one bundle the launcher
// carries, so that the page tests run against the very file the program serves.
const served = document.querySelector('meta[name="tavrin-host"][content="launcher"]') !== null;
export const mock = native || served ? null : createMock(new URLSearchParams(location.search));

export const api = new Proxy({}, {
  get(_, name) {
    return function () {
      const args = arguments;
      if (!native && !mock) return Promise.reject(new Error('the launcher bridge is missing'));
      const fn = native ? window[name] : mock[name];
      if (typeof fn !== 'function') return Promise.resolve(null);
      try {
        return Promise.resolve(native ? fn.apply(window, args) : fn.apply(mock, args));
      } catch (e) {
        return Promise.reject(e);
      }
    };
  }
});

// What a failed action's toast says: a refusal because a sync runs in the page's language, any other
// failure in the native side's words, or the fallback when there are none.
export function failureText(r, fallbackKey) {
  if (r && r.code === 'syncing') return t('err.syncing');
  return (r && r.error) || t(fallbackKey);
}

export async function guarded(call, fallbackKey) {
  try {
    const r = await call();
    if (r && r.ok === true) return r;
    toast(failureText(r, fallbackKey));
  } catch (e) {
    toast(String(e && e.message || e) || t(fallbackKey));
  }
  return null;
}

// Opens a folder or the site; a refusal ends in a toast like every other failed action.
export function openTarget(target) {
  return guarded(() => api.tavrin_open(target), 'err.launch');
}
