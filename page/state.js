// The page's one state record, and what several views read from it.
export const state = {
  lang: 'ru',
  view: 'play',
  info: null,
  phase: 'sync',
  offline: false,
  refused: '',   // why the site's newest manifest was refused while the verified pack stays
  autoplayed: false,
  playAfterSync: false,
  manifest: null,
  profileMb: 0,
  cacheMb: 0,
  status: null,
  statusAsked: false,
  docs: {},
  ledger: new Map(),
  ledgerOpen: false,
  error: null,
  setup: null,
  lastSync: 0,
  changes: null,
  note: undefined,
  gameBuild: '',
  gameDir: '',
  gameVersion: '',
  estimate: null,
  openCat: null,
  openMod: {},
  mapSrc: '',
  mapTimer: 0,
  mapPage: '',
  chat: [],
  chatSeen: new Set(),
  chatUnread: 0,
  chatConn: { connected: false, error: '' },
  term: { open: false, lines: [], cleared: 0, progress: {} }
};

export function optionalOn(name) {
  const opt = state.info && state.info.settings && state.info.settings.optional;
  return !!(opt && opt[name] === true);
}

export function clientMods(manifest) {
  if (!manifest || !Array.isArray(manifest.mods)) return 0;
  let n = 0;
  for (const p of manifest.mods) {
    if (p.side !== 'server' && (!p.optional || optionalOn(p.name))) n++;
  }
  return n;
}

// Whether the launcher runs on Windows; a state without the system (an older launcher) counts as Windows.
export function onWindows() {
  const os = state.info && state.info.os;
  return typeof os !== 'string' || os === '' || os === 'windows';
}
