// The browser mock: the launcher's operations answered from demonstration data, so that the page runs in
// an ordinary browser (the page tests, the screenshots). The query parameter "demo" takes switches that
// shape the sample; "tick" sets the pace of its simulated sync in ms.
import { MiB } from './format.js';
import { toast } from './toast.js';

export function createMock(query) {
  const sw = new Set((query.get('demo') || '').split(',').map(s => s.trim()).filter(Boolean));
  const tickParam = Number(query.get('tick'));
  const tick = tickParam > 0 ? tickParam : 140;
  const sec = () => Math.floor(Date.now() / 1000);
  const SITE = 'https://tavrin.plus/';
  const settings = {
    autoplay: false, autostart: false, autoupdate: true, character: 'Bjorn', close: false,
    lang: query.get('lang') === 'en' ? 'en' : 'ru', optional: { 'MARDU-ValheimVoiceChat': true }
  };
  let password = sw.has('nopw') ? '' : 'skal-2026';
  let ready = false;
  let syncing = false;
  let seq = 40;
  const journal = [];
  const emit = (type, payload) => { if (window.__tavrin_event) window.__tavrin_event(type, payload); };
  const log = (key, line, args) => {
    const entry = { ts: sec(), line: line };
    if (key) entry.key = key;
    if (args && args.length) entry.args = args.map(String);
    journal.push(entry);
    if (journal.length > 600) journal.shift();
    emit('log', entry);
  };
  const later = (ms, fn) => new Promise(resolve => setTimeout(() => resolve(fn ? fn() : undefined), ms));
  const note = text => later(0, () => toast('demo · ' + text));

  const manifest = sampleManifest();
  const publicBuild = '20185612';
  const game = {
    dir: 'C:\\Program Files (x86)\\Steam\\steamapps\\common\\Valheim',
    build: sw.has('mismatch') ? '20101357' : publicBuild,
    version: sw.has('mismatch') ? '0.219.14' : '0.219.16'
  };
  const wanted = () => manifest.mods.filter(p =>
    (p.side === 'client' || p.side === 'both') && (!p.optional || settings.optional[p.name] === true));
  const big = { 'Therzie-Warfare': 48.6 * MiB, 'Horem-MushroomMonsters': 121.3 * MiB, 'shudnal-Seasons': 22.4 * MiB };

  log('start', 'launcher 1.2.2 start (windows/amd64)', ['1.2.2', 'windows', 'amd64']);

  async function runSync(verify) {
    const mods = wanted();
    const n = mods.length;
    const optOn = Object.keys(settings.optional).filter(k => settings.optional[k]).length;
    await later(tick);
    emit('status', { game: game, fraction: 0.02 });
    log('game', 'game: ' + game.dir + ' build ' + game.build, [game.dir, game.build]);
    log('game_version', 'game version ' + game.version + " (from the game's own log)", [game.version]);
    await later(tick);
    if (sw.has('empty')) {
      const msg = 'manifest: Get "' + SITE + 'modpack/manifest.json": dial tcp: lookup tavrin.plus: no such host';
      log('sync_err', 'sync error: ' + msg, [msg]);
      emit('error', { code: 'manifest', message: msg, detail: msg });
      return;
    }
    // The site unreachable, or its manifest refused for its signature: the pack installed stays.
    const refused = sw.has('refused') ? 'the modpack\'s signature does not match: no signature beside the manifest (HTTP 404 Not Found)' : '';
    const cached = sw.has('offline') || !!refused;
    if (sw.has('offline')) {
      const why = 'Get "' + SITE + 'modpack/manifest.json": context deadline exceeded';
      log('offline', 'manifest unreachable (' + why + '); the profile matches the cached one, continuing offline', [why]);
    }
    if (refused) {
      log('signature_bad', 'manifest refused: ' + refused, [refused]);
      log('refused_kept', 'the installed modpack ' + manifest.modpack.version + ', verified before, stays and starts', [manifest.modpack.version]);
    }
    log('manifest', 'manifest ' + manifest.modpack.version + ': ' + n + ' client packages (' + optOn + ' optional on), configs ' + manifest.configs.version,
      [manifest.modpack.version, n, optOn, manifest.configs.version]);
    if (verify) log('verify_reset', 'verify: state dropped, every package is re-installed from its verified archive');
    if (!cached) {
      const steps = [{ kind: 'loader', name: 'BepInEx', version: manifest.loader.version }]
        .concat(mods.map(p => ({ kind: 'mod', name: p.name, version: p.version })));
      for (let i = 0; i < steps.length; i++) {
        const s = steps[i];
        emit('status', { kind: s.kind, name: s.name, version: s.version, fraction: 0.05 + 0.95 * (i / (steps.length + 1)), done: false });
        const size = big[s.name];
        if (size && (verify || !ready)) {
          const stem = s.name + '-' + s.version;
          const parts = 6;
          for (let k = 1; k <= parts; k++) {
            await later(tick);
            emit('progress', { name: stem, done: Math.round(size * k / parts), total: Math.round(size), speed: 9.5 * MiB + k * 310000 });
          }
        } else {
          await later(tick / 3);
        }
        if (verify || !ready) {
          if (s.kind === 'loader') log('loader', 'loader ' + s.name + '-' + s.version + ' installed', [s.name + '-' + s.version]);
          else log('installed', s.name + ' ' + s.version + ' installed: ' + (7 + i * 3) + ' files', [s.name, s.version, 7 + i * 3]);
        }
      }
      emit('status', { kind: 'configs', name: 'configs', version: manifest.configs.version, fraction: 0.97, done: false });
      log('configs', 'configs ' + manifest.configs.version + ' applied', [manifest.configs.version]);
      await later(tick);
      emit('status', { kind: 'done', name: '', version: '', fraction: 1, done: false });
    }
    await later(tick);
    let changes = {};
    if (sw.has('changes') && !cached) {
      changes = {
        installed: [{ name: 'Horem-MushroomMonsters', title: 'Грибные чудища', to: '5.0.2' }],
        replaced: [
          { name: 'Therzie-Warfare', title: 'Оружие Терзи', from: '1.7.7', to: '1.7.9' },
          { name: 'shudnal-Seasons', title: 'Времена года', from: '1.5.1', to: '1.5.3' }
        ],
        removed: [{ name: 'Smoothbrain-Tenacity', from: '1.0.4' }],
        strays: ['BepInEx/plugins/OldMinimapTweaks']
      };
      log('changes', 'pack ' + manifest.modpack.version + ': 1 installed, 2 replaced, 1 removed, 1 stray folders dropped',
        [manifest.modpack.version, 1, 2, 1, 1]);
    }
    ready = true;
    emit('ready', {
      manifest: manifest, game: game, profile_mb: 2314.6, count: n + ' / ' + n,
      offline: cached, refused: refused, changes: changes
    });
    log('sync_done', 'sync done: ' + n + ' client packages, pack ' + manifest.modpack.version, [n, manifest.modpack.version]);
  }

  function status() {
    if (sw.has('down')) {
      return {
        server: { online: false, version: null, max_players: null, buildid: null, client_buildid: null },
        players: { count: 0, online: null },
        world: { day: null, seed: null, built_pieces: null, time_frac: null, season: null, bosses_defeated: 0, bosses_total: 8, raids: true },
        maintenance: null, save: { last_at: null }, perf: { fps: null }
      };
    }
    return sampleStatus(sw.has('maint'));
  }

  // The chat client keeps the lines it received: each ask answers the same ones.
  const chatHistory = sampleChat();
  function chatSnapshot() {
    if (sw.has('down')) return { connected: false, error: 'Get "' + SITE + 'chat/v1/messages?after=0&wait=25": dial tcp: connect: connection refused', messages: null };
    if (sw.has('nopw')) return { connected: false, error: 'no_password', messages: null };
    if (sw.has('401')) return { connected: false, error: 'unauthorized', messages: null };
    return { connected: true, error: '', messages: chatHistory.slice() };
  }

  if (!sw.has('down') && !sw.has('nopw') && !sw.has('401')) {
    const lines = sampleChatLive();
    let next = 0;
    setInterval(() => {
      const m = lines[next++ % lines.length];
      emit('chat', { messages: [{ seq: ++seq + 1000, ts: new Date().toISOString(), kind: m.kind || '', name: m.name, text: m.text }], backlog: false });
    }, 20000);
  }

  // The native status feed pushes a changed status while the window is shown.
  setInterval(() => emit('server', status()), 15000);

  return {
    tavrin_getState() {
      return later(tick / 4, () => ({
        version: '1.2.2',
        profile: 'C:\\Users\\Bjorn\\AppData\\Local\\TavrinPlus\\profile',
        cache_mb: 1843.2,
        password_set: password !== '',
        password: password,
        settings: JSON.parse(JSON.stringify(settings)),
        site: SITE,
        host: 'play.tavrin.plus',
        port: 2456,
        update: sw.has('update') ? '1.3.0' : '',
        characters: ['Bjorn', 'Sigrid', 'Ульв'],
        map_url: SITE + 'map/',
        map_url_en: SITE + 'map-en/',
        chat_url: SITE + 'chat/v1/',
        voice: { kind: 'pilot', pkg: 'MARDU-ValheimVoiceChat' },
        verify_on_boot: false,
        first_run: sw.has('welcome'),
        previous_build: '1.2.1',
        can_rollback: !sw.has('packaged'),
        packaged: sw.has('packaged'),
        os: sw.has('linux') ? 'linux' : 'windows'
      }));
    },
    tavrin_getLog() { return later(tick / 4, () => journal.slice()); },
    tavrin_sync(verify) {
      if (!syncing) {
        syncing = true;
        ready = false;
        runSync(!!verify).finally(() => { syncing = false; });
      }
      return later(0, () => ({ ok: true }));
    },
    tavrin_play(vanilla) {
      return later(tick, () => {
        if (!vanilla && !ready) return { ok: false, error: 'the modpack is not synced yet', code: 'not_synced' };
        if (!vanilla && !password) return { ok: false, error: 'enter the server password', code: 'no_password' };
        const line = '-applaunch 892970 --doorstop-enabled ' + (vanilla ? 'false' :
          'true -joinserverwithcharacter play.tavrin.plus:2456 tavrin/' + settings.character + ' -password *** -tavrin -tavrinbuild ' + manifest.modpack.version);
        if (vanilla) log('launched_vanilla', 'launched vanilla: ' + line, [line]);
        else log('launched', 'launched: ' + line, [line]);
        emit('launched', { vanilla: !!vanilla });
        return { ok: true };
      });
    },
    tavrin_setPassword(pw) { password = String(pw || '').trim(); return later(0, () => ({ ok: true })); },
    tavrin_setSetting(key, value) {
      if (key === 'lang' && (value === 'ru' || value === 'en')) settings.lang = value;
      else if (key === 'autoplay' || key === 'close' || key === 'autostart' || key === 'autoupdate') settings[key] = value === true;
      else if (key === 'character') settings.character = typeof value === 'string' ? value : '';
      else if (typeof key === 'string' && key.startsWith('optional:')) {
        const name = key.slice(9);
        if (value === true) settings.optional[name] = true; else delete settings.optional[name];
      }
      log('', 'setting ' + key + ' = ' + JSON.stringify(value));
      return later(0, () => ({ ok: true }));
    },
    tavrin_open(target) {
      if (!['logs', 'site', 'cache', 'profile'].includes(target)) return later(0, () => ({ ok: false, error: 'unknown target ' + JSON.stringify(target), code: '' }));
      note('open ' + target);
      return later(0, () => ({ ok: true }));
    },
    tavrin_openURL(url) {
      const allowed = typeof url === 'string' && [SITE, 'https://thunderstore.io/'].some(base => url.startsWith(base));
      if (!allowed) return later(0, () => ({ ok: false, error: 'refusing to open ' + JSON.stringify(url), code: '' }));
      note('open ' + url);
      return later(0, () => ({ ok: true }));
    },
    tavrin_clearCache() {
      if (syncing) return later(0, () => ({ ok: false, error: 'a sync is running', code: 'syncing' }));
      log('cache', 'cache cleared');
      return later(tick, () => ({ ok: true }));
    },
    tavrin_exportDiagnostics() {
      const p = 'C:\\Users\\Bjorn\\Desktop\\TavrinPlus-diag-20261013-091203.zip';
      log('diag', 'diagnostics exported to ' + p, [p]);
      return later(tick * 2, () => ({ ok: true, path: p }));
    },
    tavrin_restoreConfigs() {
      if (syncing) return later(0, () => ({ ok: false, error: 'a sync is running', count: 0, code: 'syncing' }));
      return later(tick, () => {
        emit('configs_restored', { from: 'cfg-40', count: 3 });
        return { ok: true, count: 3 };
      });
    },
    tavrin_configBackups() { return later(tick / 2, () => ['cfg-40', 'cfg-39']); },
    tavrin_reinstall() {
      note('reinstall');
      return later(tick, () => {
        if (syncing) return { ok: false, error: 'a sync is already running', code: 'syncing' };
        log('reinstall', 'reinstall: installed files dropped, saved config edits kept');
        syncing = true;
        ready = false;
        runSync(true).finally(() => { syncing = false; });
        return { ok: true };
      });
    },
    tavrin_rollback() { note('rollback'); return later(tick, () => ({ ok: true })); },
    tavrin_estimateDownload() {
      return later(tick * 5, () => {
        if (sw.has('empty')) return { ok: false, error: 'manifest: HTTP 503 Service Unavailable' };
        const mods = wanted();
        return { ok: true, version: manifest.modpack.version, count: mods.length, bytes: 1470000000, known: mods.length, configs: manifest.configs.version };
      });
    },
    tavrin_update() {
      if (!sw.has('update')) return later(tick, () => ({ ok: false, error: 'no update information', code: 'no_update' }));
      note('update');
      return later(tick, () => ({ ok: true }));
    },
    tavrin_checkUpdate() {
      return later(tick * 3, () => {
        if (sw.has('down')) {
          const err = 'Get "' + SITE + 'modpack/manifest.json": dial tcp: connection refused';
          log('update_err', 'update check: ' + err, [err]);
          return { ok: false, error: err };
        }
        if (sw.has('update')) { emit('update', { version: '1.3.0' }); return { ok: true, version: '1.3.0' }; }
        return { ok: true, version: '' };
      });
    },
    tavrin_serverStatus() { return later(tick, status); },
    tavrin_modDocs() { return later(tick * 2, () => (sw.has('offline') ? {} : sampleDocs())); },
    tavrin_chatHistory() { return later(tick, chatSnapshot); },
    tavrin_hide() { note('hide'); return later(0, () => ({ ok: true })); },
    tavrin_quit() { return later(0, () => ({ ok: true })); }
  };
}

// Demonstration data of the browser mock.
function sampleManifest() {
  const pkg = (name, version, side, extra) => Object.assign({
    name: name, version: version, url: 'https://thunderstore.io/package/download/' + name.replace('-', '/') + '/' + version + '/',
    sha256: '5f0c2a9e41d7b3c86e19a0f4b27d5c3e8a61f9b0d4c7e2a5f8b1d6c3e9a0f7b2', side: side
  }, extra || {});
  return {
    schema: 1,
    modpack: { name: 'Tavrin Plus', version: '2026.10.2', updated: '2026-10-12' },
    game: { version: '0.219.16', app_id: 892970 },
    server: { name: 'Tavrin Plus', host: 'play.tavrin.plus', port: 2456 },
    launcher: { min_version: '1.2.0', latest_version: '1.2.2', url: 'https://tavrin.plus/launcher/TavrinPlus.exe' },
    loader: pkg('denikson-BepInExPack_Valheim', '5.4.2202', 'client'),
    mods: [
      pkg('ValheimModding-Jotunn', '2.22.0', 'both', { title: 'Jötunn', summary: 'Библиотека, на которой держится половина модов сборки.', summary_en: 'The library half of the modpack is built on.', category: 'Библиотеки', category_en: 'Libraries' }),
      pkg('shudnal-Seasons', '1.5.3', 'both', { title: 'Времена года', summary: 'Весна, лето, осень и зима со своей погодой и урожаем.', summary_en: 'Spring, summer, autumn and winter, each with its own weather and harvest.', category: 'Мир', category_en: 'World' }),
      pkg('Azumatt-Where_You_At', '1.0.16', 'both', { title: 'Кто где', summary: 'Игроки видят друг друга на карте.', summary_en: 'Players see each other on the map.', category: 'Мир', category_en: 'World' }),
      pkg('Smoothbrain-TargetPortal', '1.1.19', 'both', { title: 'Порталы с выбором цели', summary: 'Портал открывает карту и ведёт к любому другому порталу.', summary_en: 'A portal opens the map and leads to any other portal.', category: 'Путешествия', category_en: 'Travel' }),
      pkg('Therzie-Warfare', '1.7.9', 'both', { title: 'Оружие Терзи', summary: 'Сотня новых видов оружия для каждого биома.', summary_en: 'A hundred new weapons for every biome.', category: 'Снаряжение', category_en: 'Gear' }),
      pkg('Therzie-Armory', '1.3.2', 'both', { title: 'Арсенал', summary: 'Новые доспехи и щиты, собранные из трофеев.', summary_en: 'New armour and shields made from trophies.', category: 'Снаряжение', category_en: 'Gear' }),
      pkg('Horem-MushroomMonsters', '5.0.2', 'both', { title: 'Грибные чудища', summary: 'Грибные твари в Мглистых землях и на болотах.', summary_en: 'Fungal creatures in the Mistlands and the swamps.', category: 'Существа', category_en: 'Creatures' }),
      pkg('Azumatt-AzuCraftyBoxes', '1.5.7', 'both', { title: 'Ремесло из сундуков', summary: 'Верстак берёт материалы из ближних сундуков.', summary_en: 'Workbenches take materials from nearby chests.', category: 'Строительство и ремесло', category_en: 'Building and crafting' }),
      pkg('Advize-PlantEverything', '1.18.2', 'both', { title: 'Сажай всё', summary: 'Кусты, грибы и цветы можно посадить у дома.', summary_en: 'Bushes, mushrooms and flowers can be planted at home.', category: 'Строительство и ремесло', category_en: 'Building and crafting' }),
      pkg('shudnal-TradersExtended', '1.3.4', 'both', { category: 'Мир', category_en: 'World' }),
      pkg('RandyKnapp-EquipmentAndQuickSlots', '2.1.12', 'client', { title: 'Слоты снаряжения', summary: 'Отдельные ячейки для брони и три быстрых слота.', summary_en: 'Separate armour slots and three quick slots.', category: 'Интерфейс', category_en: 'Interface' }),
      pkg('Goldenrevolver-Quick_Stack_Store_Sort_Trash_Restock', '1.4.6', 'client', { title: 'Быстрая раскладка', summary: 'Сортировка инвентаря и раскладка по сундукам одной клавишей.', summary_en: 'Sort the inventory and stack into chests with one key.', category: 'Интерфейс', category_en: 'Interface' }),
      pkg('Azumatt-Official_BepInEx_ConfigurationManager', '18.4.1', 'client', { title: 'Менеджер настроек', summary: 'Окно настроек модов по клавише F1.', summary_en: 'Mod settings window on the F1 key.', category: 'Интерфейс', category_en: 'Interface' }),
      pkg('MARDU-ValheimVoiceChat', '0.9.3', 'client', { title: 'Голосовой чат', summary: 'Голос рядом стоящих викингов — пилотный запуск.', summary_en: 'Hear the vikings standing next to you: a pilot run.', category: 'Общение', category_en: 'Social', optional: true }),
      pkg('Tavrin-NightSky', '1.2.0', 'client', { title: 'Ночное небо', summary: 'Яркие звёзды и северное сияние; тяжелее для видеокарты.', summary_en: 'Bright stars and auroras; heavier on the graphics card.', category: 'Графика', category_en: 'Graphics', optional: true }),
      pkg('Tavrin-Banners', '1.0.3', 'client', { title: 'Знамёна Таврина', summary: 'Гербы кланов сервера на знамёнах и щитах.' }),
      pkg('Azumatt-ServerDevcommands', '1.8.0', 'server', { url: '', sha256: '', title: 'Команды сервера', summary: 'Служебные команды для администраторов.', summary_en: 'Admin commands.', category: 'Сервер', category_en: 'Server' })
    ],
    configs: { version: 'cfg-41', url: 'https://tavrin.plus/modpack/configs-41.zip', sha256: '0a1b2c3d' },
    changelog: [
      { date: '2026-10-12', title: 'Осень пришла', text: 'Времена года 1.5.3: урожай тыкв и короткие дни.', title_en: 'Autumn is here', text_en: 'Seasons 1.5.3: pumpkin harvest and short days.' },
      { date: '2026-10-05', title: 'Грибные чудища', text: 'В Мглистых землях завелись новые твари. Берите огонь.', title_en: 'Fungal monsters', text_en: 'New creatures roam the Mistlands. Bring fire.' },
      { date: '2026-09-28', title: 'Оружие Терзи 1.7.9', text: 'Исправлены луки и баланс урона.', title_en: 'Warfare 1.7.9', text_en: 'Bows fixed and damage rebalanced.' }
    ]
  };
}

function sampleStatus(maint) {
  const s = Math.floor(Date.now() / 1000);
  return {
    server: { online: true, version: '0.219.16', max_players: 10, buildid: 20185611, client_buildid: '20185612' },
    players: {
      count: 6,
      online: [
        { name: 'Bjorn Ironside', biome: 'Равнины', since: s - 5400 },
        { name: 'Сигрид', biome: 'Чёрный лес', since: s - 1260 },
        { name: 'Kveldulf', biome: 'Мглистые земли', since: String((s - 300) * 1000) },
        { name: 'Ása', biome: 'Океан', since: new Date((s - 40) * 1000).toISOString() },
        { name: 'Торвальд', biome: 'Горы', since: s - 2700 },
        { name: 'Hrafn' }
      ]
    },
    world: { day: 187, seed: 'tAvR1nPl', built_pieces: 48213, time_frac: 0.42, season: 2, bosses_defeated: 4, bosses_total: 8, raids: true },
    maintenance: maint ? { at: s + 40 * 60, reason: 'mods' } : null,
    save: { last_at: s - 290 },
    perf: { fps: 58.7 }
  };
}

function sampleChat() {
  const base = Date.now() - 50 * 60000;
  const lines = [
    ['Bjorn Ironside', 'кто-нибудь видел тролля у моста?'],
    ['Сигрид', 'он у меня в погребе, шкура сохнет'],
    ['Kveldulf', 'Anyone got spare iron? Trading for silver.', ''],
    ['Ása', 'плыву к вам, не закрывайте портал'],
    ['Bjorn Ironside', 'ВСЕ В ДОМ, ИДЁТ БУРЯ', 'shout'],
    ['Сигрид', 'успели 😅'],
    ['Hrafn', 'who took the last serpent trophy from the hall?'],
    ['Kveldulf', 'guilty. it looks better over my bed'],
    ['Ása', 'осень пришла — тыквы уже можно собирать'],
    ['Торвальд', 'кто со мной на Модера? нужно трое', 'shout'],
    ['Сигрид', 'я иду, только починю лук'],
    ['Hrafn', 'count me in, bringing frost arrows'],
    ['Bjorn Ironside', 'сбор у портала «Гора» через десять минут'],
    ['Ása', 'ok'],
    ['Торвальд', 'ВЫХОДИМ', 'shout'],
    ['Kveldulf', 'good luck, don\'t fall off the mountain']
  ];
  return lines.map((l, i) => ({ seq: 30 + i, ts: new Date(base + i * 3 * 60000).toISOString(), kind: l[2] || '', name: l[0], text: l[1] }));
}

function sampleChatLive() {
  return [
    { name: 'Kveldulf', text: 'Moder down! GG everyone' },
    { name: 'Ása', text: 'кто на равнины? беру трёх', kind: 'shout' },
    { name: 'Сигрид', text: 'у торговца новые штаны, советую' }
  ];
}

function sampleDocs() {
  return {
    'shudnal-Seasons': {
      title: 'Времена года',
      summary: 'Весна, лето, осень и зима.',
      text: 'Каждые десять игровых дней мир переходит в новый сезон. Летом урожай растёт быстрее, осенью дни короче, зимой реки замерзают и по ним можно ходить.',
      changes: ['Зимой замерзает вода', 'Урожай зависит от сезона', 'Еда портится быстрее летом'],
      settings: 'Длина сезона: 10 дней; Замерзание воды: да; ; Порча еды: включена;'
    },
    'Therzie-Warfare': {
      title: 'Оружие Терзи',
      text: 'Больше сотни новых видов оружия: двуручные мечи, кастеты, парные топоры, метательные копья. Рецепты открываются по мере продвижения по биомам.',
      changes: ['Новые типы оружия в каждом биоме', 'Рецепты у кузнеца']
    },
    'Smoothbrain-TargetPortal': {
      text: 'Портал больше не требует имени: войдите в него, и откроется карта со всеми порталами. Выберите любой — и вы там.',
      settings: 'Публичные порталы: да; Личные порталы: по клану'
    },
    'MARDU-ValheimVoiceChat': {
      title: 'Голосовой чат',
      text: 'Пилотный голосовой чат: вы слышите только тех, кто рядом. Клавиша V — говорить. Включается по желанию.',
      changes: ['Кнопка V для разговора']
    },
    'Azumatt-AzuCraftyBoxes': { text: 'Верстаки и кузницы берут материалы из сундуков в радиусе 20 метров.', settings: 'Радиус: 20 м' },
    'ValheimModding-Jotunn': { text: 'Общая библиотека для модов: новые предметы, рецепты и настройки, которые сервер раздаёт игрокам. Сама по себе ничего не меняет.' },
    'Azumatt-Where_You_At': { text: 'Показывает на карте всех игроков сервера, даже тех, кто выключил свою метку. Метки обновляются раз в несколько секунд.', settings: 'Скрывать в Мглистых землях: нет' },
    'Therzie-Armory': { text: 'Доспехи и щиты из трофеев каждого биома. Наборы дают бонусы, если надеть их целиком.', changes: ['Новые наборы брони', 'Щиты из трофеев'] },
    'Horem-MushroomMonsters': { text: 'Грибные твари бродят по Мглистым землям и болотам. Боятся огня, взрываются спорами.', changes: ['Новые враги в двух биомах'], settings: 'Частота появления: обычная; Урон спор: 12' },
    'Advize-PlantEverything': { text: 'Кусты ягод, грибы, цветы и молодые деревья можно сажать культиватором у дома.', settings: 'Нужен культиватор: да; Время роста: как у моркови' },
    'RandyKnapp-EquipmentAndQuickSlots': { text: 'Броня носится в отдельных ячейках, а три быстрых слота на клавишах Z, X и C держат еду и зелья.' },
    'Goldenrevolver-Quick_Stack_Store_Sort_Trash_Restock': { text: 'Клавиша Q раскладывает инвентарь по ближайшим сундукам, где уже лежат такие же вещи. Сортировка — в окне инвентаря.' },
    'Azumatt-Official_BepInEx_ConfigurationManager': { text: 'Окно настроек всех модов по клавише F1. Серверные настройки в нём заблокированы.' },
    'Tavrin-NightSky': { title: 'Ночное небо', text: 'Яркие звёзды и северное сияние над Горами и Дальним севером. На слабых видеокартах лучше не включать.' }
  };
}
