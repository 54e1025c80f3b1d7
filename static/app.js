(function () {
  'use strict';

  // ---------------------------------------------------------------------------
  // Translations
  // ---------------------------------------------------------------------------

  // The help's paragraphs; a pair is [Windows, elsewhere].
  const HELP_RU = [
    '<h2>Как это работает</h2>',
    ['<p>Лаунчер находит Valheim в Steam и ставит список модов сервера в собственную папку профиля. Обычная игра остаётся нетронутой: в папку игры кладутся только два файла, <code>winhttp.dll</code> и <code>doorstop_config.ini</code>, и при запуске игры из Steam они выключены. Удалите эти два файла — и от лаунчера в папке игры ничего не останется.</p>',
      '<p>Лаунчер находит Valheim в Steam и ставит список модов сервера в собственную папку профиля. Обычная игра остаётся нетронутой. Версии игры для Linux в папку игры ничего не кладётся: моды подключает небольшой скрипт лаунчера, который один раз указывается в параметрах запуска игры в Steam, а запуск из библиотеки Steam идёт без модов. Версии для Windows под Proton, как и на Windows, в папку игры кладутся два файла, <code>winhttp.dll</code> и <code>doorstop_config.ini</code>.</p>'],
    '<h2>Первый запуск</h2>',
    ['<p>Windows SmartScreen может предупредить о неизвестном издателе. Нажмите «Подробнее», затем «Выполнить в любом случае». Контрольная сумма файла лаунчера опубликована на сайте — её можно сверить.</p>',
      '<p>Контрольная сумма файла лаунчера опубликована на сайте — её можно сверить.</p>'],
    '<h2>Пароль</h2>',
    '<p>Пароль выдаёт владелец сервера. Он хранится только на этом компьютере и передаётся игре её собственным аргументом <code>-password</code>, поэтому окно ввода пароля не появляется. Чат тоже подключается с этим паролем.</p>',
    '<h2>Загрузки</h2>',
    '<p>Оборвавшиеся загрузки повторяются и докачиваются сами. Проверенные файлы второй раз не скачиваются. Кнопка «Проверить файлы» запускает проверку вручную; кэш загрузок можно очистить в настройках.</p>',
    '<h2>Трей</h2>',
    '<p>Закрытое окно прячет лаунчер в область уведомлений. Выйти совсем можно из меню его значка.</p>',
    '<h2>Карта и чат</h2>',
    '<p>Живая карта приходит с сайта сервера, у неё свой переключатель 3D. Чат только для чтения: писать можно из игры.</p>',
    '<h2>Терминал</h2>',
    '<p>Клавиша <kbd>`</kbd> или кнопка в верхней панели открывает журнал. Его можно скопировать и отправить владельцу сервера.</p>',
    '<h2>Если не получается зайти</h2>',
    '<p>Версия игры должна совпадать с серверной — это показывают две ячейки статуса на вкладке «Играть». Нажмите «Проверить файлы». Если не помогло, сохраните отчёт в настройках и отправьте его.</p>',
    '<h2>Вход на сервер</h2>',
    '<p>Заходите только через лаунчер: он сам подставляет адрес и пароль и держит персонажей этого сервера в своей папке.</p>',
    '<h2>Лицензии</h2>',
    '<p>Лаунчер использует движок веб-страницы WebKitGTK (на Windows — WebView2 и его загрузчик), привязку страницы к программе и два шрифта: Manrope и JetBrains Mono (SIL Open Font License). <a href="licenses.txt" class="licenses-link">Показать тексты лицензий</a></p>'
  ];

  const HELP_EN = [
    '<h2>How it works</h2>',
    ['<p>The launcher finds Valheim in Steam and installs the server’s mod list into a profile folder of its own. Your normal game stays untouched: only two files go into the game folder, <code>winhttp.dll</code> and <code>doorstop_config.ini</code>, and they are off when the game starts from Steam. Delete those two files and nothing of the launcher is left in the game folder.</p>',
      '<p>The launcher finds Valheim in Steam and installs the server’s mod list into a profile folder of its own. Your normal game stays untouched. For the game’s Linux build nothing goes into the game folder: a small script of the launcher, named once in the game’s launch options in Steam, loads the mods, and a start from the Steam library runs the game without them. For the Windows build under Proton two files go into the game folder, <code>winhttp.dll</code> and <code>doorstop_config.ini</code>, as on Windows.</p>'],
    '<h2>First run</h2>',
    ['<p>Windows SmartScreen may warn about an unknown publisher. Click “More info”, then “Run anyway”. The launcher file’s checksum is published on the site, so you can compare it.</p>',
      '<p>The launcher file’s checksum is published on the site, so you can compare it.</p>'],
    '<h2>Password</h2>',
    '<p>The server owner hands out the password. It is stored only on this computer and passed to the game through its own <code>-password</code> argument, so no password dialog appears. The chat connects with it too.</p>',
    '<h2>Downloads</h2>',
    '<p>Broken downloads are retried and resumed automatically. Verified files are never downloaded twice. “Verify files” runs the check by hand; the download cache can be cleared in the settings.</p>',
    '<h2>Tray</h2>',
    '<p>Closing the window parks the launcher in the notification area. Quit it from the icon’s menu.</p>',
    '<h2>Map and chat</h2>',
    '<p>The live map comes from the server’s site and has its own 3D toggle. The chat is read-only: you write from the game.</p>',
    '<h2>Terminal</h2>',
    '<p>The <kbd>`</kbd> key or the top-bar button opens the journal. You can copy it and send it to the server owner.</p>',
    '<h2>If you cannot join</h2>',
    '<p>Your game version must match the server’s — the two status cells of the Play view show it. Press “Verify files”. If that does not help, export a report in the settings and send it.</p>',
    '<h2>Joining</h2>',
    '<p>Join only through the launcher: it fills in the address and the password and keeps this server’s characters in a folder of its own.</p>',
    '<h2>Licenses</h2>',
    '<p>The launcher uses the WebKitGTK web engine (WebView2 and its loader on Windows), the binding between the page and the program, and two fonts: Manrope and JetBrains Mono (SIL Open Font License). <a href="licenses.txt" class="licenses-link">Show the licence texts</a></p>'
  ];
  const helpFor = (parts, windows) => parts.map(p => Array.isArray(p) ? p[windows ? 0 : 1] : p).join('');

  const I18N = {
    ru: {
      'nav.play': 'Играть', 'nav.modpack': 'Сборка', 'nav.server': 'Сервер', 'nav.map': 'Карта', 'nav.chat': 'Чат',
      'nav.settings': 'Настройки', 'nav.help': 'Помощь',
      'top.term': 'Терминал (`)', 'top.lang': 'Switch to English', 'top.update': 'Обновить до {v}',
      'server.checking': 'проверяю сервер…', 'server.online': 'Сервер онлайн', 'server.offline': 'Сервер недоступен',
      'server.unknown': 'Статус неизвестен', 'server.title': 'Сервер', 'server.online.h': 'Сейчас в мире',
      'server.world': 'Мир', 'server.chronicle': 'Хроника сборки',
      'pack.chip': 'сборка {v}', 'pack.updated': 'На сервере новая сборка {v} — обновляю моды',
      'pack.later': 'На сервере новая сборка {v}: обновлю моды, когда игра закроется',
      'pack.before_play': 'Сборка на сервере обновилась — сначала обновлю моды, потом запущу игру',
      'unit.gb': 'ГБ', 'unit.mb': 'МБ', 'unit.per_s': '/с',
      'hero.kicker.sync': 'Проверка сборки', 'hero.title.sync': 'Готовлю сборку…',
      'hero.text.sync': 'Ищу игру в Steam, читаю список модов с сервера и сверяю каждый файл по контрольной сумме.',
      'hero.kicker.ready': 'Всё готово', 'hero.title.ready': 'Сборка актуальна',
      'hero.text.ready': '{n} {mods} на месте и проверены по контрольной сумме. Можно играть.',
      'hero.kicker.error': 'Ошибка', 'hero.title.error': 'Сборку подготовить не удалось',
      'hero.text.error': 'Причина и что с ней сделать — ниже. Исправьте и нажмите «Проверить файлы».',
      'hero.kicker.launch': 'Запуск', 'hero.title.launch': 'Игра запускается…',
      'hero.text.launch': 'Steam запускает Valheim. Игра сама зайдёт на сервер — пароль уже передан.',
      'hero.kicker.mismatch': 'Версия игры', 'hero.title.mismatch': 'Steam ещё не обновил игру',
      'hero.text.mismatch': 'У вас сборка игры {game}, а в Steam уже {server}. Дайте Steam обновить Valheim, затем нажмите «Проверить файлы».',
      'hero.kicker.offline': 'Без сети', 'hero.title.offline': 'Играем из кэша',
      'hero.text.offline': 'Сервер списка модов не отвечает. Запустится последняя проверенная сборка: {n} {mods} из кэша. Когда сайт оживёт, нажмите «Проверить файлы».',
      'changes.title': 'Что изменилось', 'changes.hide': 'Скрыть', 'changes.installed': 'новый',
      'changes.replaced': 'обновлён', 'changes.removed': 'удалён', 'changes.strays': 'убрано',
      'changes.chronicle': 'Из хроники сборки', 'changes.stray': 'чужая папка',
      'btn.restore': 'Вернуть', 'btn.reinstall': 'Переустановить', 'btn.rollback': 'Откатить', 'btn.play': 'Играть',
      'btn.verify': 'Проверить файлы', 'btn.vanilla': 'Без модов', 'btn.open': 'Открыть', 'btn.clearcache': 'Очистить',
      'btn.export': 'Сохранить отчёт', 'btn.update': 'Обновить', 'btn.check_update': 'Проверить обновления',
      'btn.reload': 'Обновить', 'btn.browser': 'В браузере', 'btn.copy': 'Копировать', 'btn.clear': 'Очистить',
      'btn.logs': 'Папка логов', 'btn.close.term': 'Закрыть терминал',
      'setup.title': 'Один раз: параметры запуска в Steam',
      'setup.native': 'Моды в родной Linux-версии Valheim запускает наш сценарий: Steam должен вызывать его при запуске игры. Без этого игра запустится без модов, поэтому лаунчер её не запускал.',
      'setup.proton': 'Под Proton Wine должен взять библиотеку загрузчика модов вместо своей. Без этого игра запустится без модов, поэтому лаунчер её не запускал.',
      'setup.step1': 'В библиотеке Steam нажмите правой кнопкой на Valheim и выберите «Свойства…».',
      'setup.step2': 'На вкладке «Общие» найдите поле «Параметры запуска».',
      'setup.step3': 'Замените его содержимое строкой ниже и снова нажмите «Играть».',
      'setup.copy': 'Копировать строку', 'setup.copied': 'Строка скопирована',
      'err.launch_options': 'Задайте параметры запуска игры в Steam — строка и три шага ниже.',
      'err.diag': 'Сохранить отчёт', 'err.copy': 'Копировать для поддержки', 'err.details': 'Подробности',
      'err.launch': 'Не получилось. Подробности — в терминале (`).',
      'err.steam': 'Не нашёл Steam или Valheim. Установите игру через Steam, запустите её один раз и нажмите «Проверить файлы».',
      'err.manifest': 'Список модов не получен, а полной сборки в кэше нет. Проверьте интернет и нажмите «Проверить файлы».',
      'err.checksum': 'Скачанный файл не совпал с контрольной суммой. Нажмите «Проверить файлы» — он скачается заново.',
      'err.install': 'Не удалось установить моды. Проверьте место на диске и антивирус, затем нажмите «Проверить файлы».',
      'err.game_running': 'Valheim запущен и держит файлы модов. Закройте игру и нажмите «Проверить файлы».',
      'err.no_game': 'Steam или Valheim не найдены. Установите игру через Steam и нажмите «Проверить файлы».',
      'err.not_synced': 'Сборка ещё не проверена. Дождитесь конца проверки или нажмите «Проверить файлы».',
      'err.no_password': 'Введите пароль сервера — без него игра не войдёт.',
      'err.no_update': 'Нет сведений об обновлении или предыдущей версии.',
      'err.game_dir': 'Не удалось положить загрузчик модов в папку игры. Закройте игру и антивирус-блокировку, затем нажмите «Проверить файлы».',
      'err.no_bepinex': 'Моды не запустились: загрузчик BepInEx не отозвался за 3 минуты. Закройте игру, нажмите «Проверить файлы» и попробуйте снова.',
      'err.signature': 'Подпись сборки не сходится: сайт мог быть подменён. Ничего не изменено.',
      'err.old_manifest': 'Сайт отдал сборку, подписанную раньше уже принятой: похоже, подсунута старая версия. Ничего не изменено.',
      'err.no_bridge': 'Эта страница работает только в окне лаунчера. Если это окно лаунчера — закройте лаунчер и запустите его снова.',
      'err.syncing': 'Сейчас идёт проверка файлов. Дождитесь её конца и повторите.',
      'settings.title': 'Настройки', 'settings.lang': 'Язык', 'settings.lang.sub': 'Русский или английский',
      'settings.autoplay': 'Автозапуск игры', 'settings.autoplay.sub': 'Запускать игру сразу после проверки, если пароль сохранён и всё актуально',
      'settings.close': 'Прятать в трей', 'settings.close.sub': 'Через несколько секунд после запуска игры окно уходит в трей',
      'settings.autoupdate': 'Автообновление', 'settings.autoupdate.sub': 'Ставить новую версию лаунчера при запуске и из трея; иначе — кнопкой',
      'settings.autostart': 'Запуск с Windows', 'settings.autostart.sub': 'Лаунчер стартует вместе с Windows, тихо, в трее',
      'settings.autostart.login': 'Запускать при входе в систему', 'settings.autostart.login.sub': 'Лаунчер стартует при входе в систему, тихо, в трее',
      'settings.character': 'Персонаж', 'settings.character.sub': 'Заходить на сервер этим персонажем, без экрана выбора',
      'settings.character.none': 'Выбирать в игре',
      'settings.profile': 'Папка профиля', 'settings.cache': 'Кэш загрузок',
      'settings.restore': 'Мои настройки модов', 'settings.restore.sub': 'Вернуть правки конфигов, сохранённые перед последней сборкой',
      'settings.reinstall': 'Переустановить сборку', 'settings.reinstall.sub': 'Удалить установленные файлы и скачать сборку заново; ваши правки конфигов сохранятся',
      'settings.rollback': 'Откатить лаунчер', 'settings.rollback.sub': 'Вернуть версию, что стояла до последнего обновления; автообновление выключится',
      'settings.rollback.sub.v': 'Вернуть версию {v}, что стояла до последнего обновления; автообновление выключится',
      'settings.diag': 'Отчёт для поддержки', 'settings.diag.sub': 'Один архив на рабочем столе: логи лаунчера и загрузчика модов, состояние профиля',
      'settings.version': 'Версия лаунчера',
      'copy.done': 'Скопировано', 'reinstall.confirm': 'Точно? Нажмите ещё раз', 'reinstall.started': 'Переустановка началась',
      'rollback.confirm': 'Точно? Нажмите ещё раз', 'restore.done': 'Возвращено файлов: {n}{v}',
      'diag.done': 'Отчёт сохранён: {p}', 'cache.done': 'Кэш очищен', 'optional.saved': 'Изменится при следующей проверке файлов',
      'welcome.title': 'Добро пожаловать на Tavrin Plus',
      'welcome.text': 'Сначала лаунчер скачает сборку модов в свою папку. Обычная игра в Steam останется как есть.',
      'welcome.size': 'Нужно скачать модов: {n}, около {gb} ГБ', 'welcome.size.unknown': 'Считаю размер загрузки…',
      'welcome.password': 'Пока идёт загрузка, впишите пароль сервера выше — его выдаёт владелец.',
      'welcome.start': 'Скачать сборку',
      'update.checking': 'Проверяю…', 'update.latest': 'Стоит последняя версия', 'update.verify': 'Сначала обновлю лаунчер до {v}, потом проверю файлы',
      'update.found': 'Доступна версия {v}', 'update.check_failed': 'Не удалось проверить обновления',
      'update.started': 'Скачиваю обновление… лаунчер перезапустится сам.',
      'maint.mods': 'Перезапуск сервера в {t}: обновление модов', 'maint.game': 'Перезапуск сервера в {t}: обновление Valheim',
      'maint.other': 'Перезапуск сервера в {t}',
      'step.remove': 'удаляю {name}', 'step.configs': 'применяю настройки {v}', 'step.done': 'завершаю…',
      'status.game.wait': 'ищу игру в Steam…', 'status.game': 'Игра', 'status.server.wait': 'жду статус сервера…',
      'status.server': 'Сервер', 'status.match': 'актуальная сборка Steam', 'status.mismatch': 'Steam ещё не обновил игру',
      'status.unknown': 'сборка Steam', 'status.profile': 'Профиль',
      'log.start': 'лаунчер {0} запущен ({1}/{2})', 'log.settings_err': 'настройки: {0}', 'log.autostart_err': 'автозапуск: {0}',
      'log.sync_err': 'ошибка синхронизации: {0}', 'log.game': 'игра: {0}, сборка {1}',
      'log.game_version': 'версия игры {0} (из её собственного лога)',
      'log.pack_changed': 'на сервере сборка {0} (у вас {1}): обновляю моды перед запуском игры',
      'log.offline': 'список модов недоступен ({0}); профиль совпадает с кэшем, продолжаю без сети',
      'log.manifest': 'сборка {0}: модов для игры {1} (по желанию включено: {2}), настройки {3}',
      'log.verify_reset': 'проверка файлов: все моды переустанавливаются из проверенных архивов',
      'log.verify_offline': 'проверка файлов без сети: файлы сверены с записью установщика, запись сохранена',
      'log.sync_done': 'синхронизация завершена: модов {0}, сборка {1}', 'log.launched': 'игра запущена: {0}',
      'log.launched_vanilla': 'игра запущена без модов: {0}', 'log.doorstop_err': 'загрузчик модов: {0}',
      'log.doorstop': 'загрузчик модов (winhttp.dll и doorstop_config.ini) положен в {0}',
      'log.bepinex_ok': 'BepInEx запустился ({0} обновлён)', 'log.bepinex_fail': 'BepInEx не запустился за 3 минуты: {0} не обновлялся',
      'log.cache': 'кэш очищен', 'log.cache_kept': 'кэш: не удалось удалить файлов: {0}', 'log.diag': 'отчёт сохранён: {0}', 'log.update_ready': 'обновление {0} скачано, перезапускаюсь',
      'log.update_err': 'проверка обновлений: {0}', 'log.loader': 'загрузчик {0} установлен',
      'log.replacing': '{0} {1} удалён, ставлю {2}', 'log.installed': '{0} {1} установлен: файлов {2}',
      'log.removed': '{0} удалён: его больше нет в сборке',
      'log.stray': '{0} удалён из BepInEx/{1}: ни один мод сборки им не владеет', 'log.configs': 'настройки {0} применены',
      'log.changes': 'сборка {0}: поставлено {1}, обновлено {2}, убрано {3}, посторонних папок {4}',
      'log.retry': '{0}: попытка {1} из {2} через {3} ({4})', 'log.checksum': '{0}: контрольная сумма не сошлась, скачиваю заново',
      'log.resume': '{0}: докачиваю с {1}', 'log.norange': '{0}: сервер не поддержал докачку, начинаю заново',
      'log.get': '{0}: GET {1} → {2}, {3}',
      'log.manifest_signed': 'подпись сборки верна: ключ {0}, {1}', 'log.signature_bad': 'сборка отвергнута: {0}',
      'log.manifest_old': 'сборка подписана {0}, раньше уже принятой ({1}): отвергнута как подсунутая старая',
      'ledger.sync': 'Проверяю сборку', 'ledger.done': 'синхронизировано {ago}', 'ledger.verify': 'Проверяю все файлы заново',
      'ledger.ok': 'Сборка актуальна', 'ledger.cached': 'Сборка из кэша', 'ledger.checked': 'проверено {ago}',
      'ledger.journal': 'Журнал', 'ledger.show': 'Показать список модов', 'ledger.hide': 'Скрыть список модов',
      'mods.1': 'мод', 'mods.2': 'мода', 'mods.5': 'модов',
      'pw.label': 'Пароль сервера', 'pw.hint': 'Хранится только на этом компьютере', 'pw.missing': 'Без пароля игра не войдёт на сервер',
      'pw.show': 'Показать пароль', 'pw.hide': 'Скрыть пароль',
      'modpack.title': 'Сборка', 'modpack.meta': '{v} · Valheim {g} · {n} {mods}', 'modpack.empty.title': 'Сборка ещё не загружена',
      'modpack.empty.sync': 'Список модов читается с сервера прямо сейчас — подождите несколько секунд.',
      'modpack.empty.error': 'Список модов получить не удалось: сервер сборки не ответил или проверка прервалась. Нажмите «Проверить файлы», чтобы повторить.',
      'modpack.other': 'Прочее', 'modpack.changes': 'Что меняется', 'modpack.settings': 'Настройки на сервере',
      'modpack.install': 'ставить', 'modpack.optnote': 'Поставится или удалится при следующей проверке файлов.',
      'modpack.checknow': 'Проверить сейчас',
      'modpack.nodocs': 'Подробное описание появится, когда сайт сборки будет доступен.', 'modpack.version': 'версия',
      'modpack.ru.show': 'Показать подробности (по-русски)', 'modpack.ru.hide': 'Скрыть подробности',
      'side.client': 'клиент', 'side.server': 'сервер', 'side.both': 'оба', 'side.online': 'Сейчас в мире', 'side.world': 'Мир',
      'tag.pilot': 'пилот', 'tag.optional': 'по желанию',
      'h.server': 'Сервер', 'h.game': 'Игра', 'h.profile': 'Профиль', 'h.launcher': 'Лаунчер', 'h.online': 'онлайн',
      'h.offline': 'офлайн', 'h.update': 'доступна {v}', 'h.latest': 'актуальная',
      'k.day': 'День', 'k.season': 'Сезон', 'k.bosses': 'Боссы', 'k.built': 'Построек', 'k.raids': 'Набеги', 'k.saved': 'Сохранён',
      'k.seed': 'Сид', 'k.players': 'Игроки', 'off': 'выключены', 'on': 'включены',
      'day.sunset': 'закат через {m} мин', 'day.sunrise': 'рассвет через {m} мин', 'day.night': 'ночь',
      'empty.players': 'никого нет', 'season.0': 'весна', 'season.1': 'лето', 'season.2': 'осень', 'season.3': 'зима',
      'ago.now': 'только что', 'ago.min': '{n} мин назад', 'ago.hour': '{n} ч назад',
      'map.title': 'Карта', 'map.page.map': 'Карта', 'map.page.world': 'Мир', 'map.page.portals': 'Порталы', 'map.page.players': 'Игроки',
      'map.loading': 'Загружаю карту мира…', 'map.slow': 'Карта не отвечает. Проверьте интернет или откройте её в браузере.',
      'map.offline.t': 'Сервер сейчас недоступен', 'map.offline.p': 'Карта обновится, как только сервер вернётся в строй.',
      'map.day': 'день {n}', 'map.players': 'игроков: {n}',
      'chat.title': 'Чат', 'chat.empty': 'Пока тихо — здесь появятся сообщения игроков.', 'chat.shout': 'крик',
      'chat.new': 'новые сообщения ↓', 'chat.readonly': 'Писать можно только из игры: здесь чат только для чтения.',
      'chat.connected': 'подключён', 'chat.connecting': 'подключаюсь…', 'chat.disconnected': 'нет связи',
      'chat.nopw': 'Введите пароль сервера на вкладке «Играть» — он нужен и для чата.',
      'chat.badpw': 'Пароль не подходит: сервер отклонил подключение к чату.', 'chat.error': 'Чат недоступен: {e}',
      'term.title': 'Терминал', 'term.hint': 'Esc — закрыть', 'term.resize': 'Высота терминала', 'term.copied': 'Журнал скопирован', 'term.empty': 'Журнал пуст',
      'help.title': 'Помощь', 'help.body': helpFor(HELP_RU, true), 'help.body.other': helpFor(HELP_RU, false)
    },
    en: {
      'nav.play': 'Play', 'nav.modpack': 'Modpack', 'nav.server': 'Server', 'nav.map': 'Map', 'nav.chat': 'Chat',
      'nav.settings': 'Settings', 'nav.help': 'Help',
      'top.term': 'Terminal (`)', 'top.lang': 'Переключить на русский', 'top.update': 'Update to {v}',
      'server.checking': 'checking server…', 'server.online': 'Server online', 'server.offline': 'Server unreachable',
      'server.unknown': 'Status unknown', 'server.title': 'Server', 'server.online.h': 'In the world now',
      'server.world': 'World', 'server.chronicle': 'Modpack chronicle',
      'pack.chip': 'pack {v}', 'pack.updated': 'The server has a new modpack {v}: updating the mods',
      'pack.later': 'The server has a new modpack {v}: the mods update once the game is closed',
      'pack.before_play': 'The server’s modpack changed: updating the mods first, then starting the game',
      'unit.gb': 'GB', 'unit.mb': 'MB', 'unit.per_s': '/s',
      'hero.kicker.sync': 'Checking the modpack', 'hero.title.sync': 'Preparing the modpack…',
      'hero.text.sync': 'Finding the game in Steam, reading the mod list from the server and verifying every file by its checksum.',
      'hero.kicker.ready': 'All set', 'hero.title.ready': 'The modpack is current',
      'hero.text.ready': '{n} {mods} in place and verified by checksum. Ready to play.',
      'hero.kicker.error': 'Error', 'hero.title.error': 'The modpack could not be prepared',
      'hero.text.error': 'The reason and what to do about it are below. Fix it, then press “Verify files”.',
      'hero.kicker.launch': 'Launching', 'hero.title.launch': 'The game is starting…',
      'hero.text.launch': 'Steam is starting Valheim. The game joins the server by itself; the password is already passed.',
      'hero.kicker.mismatch': 'Game version', 'hero.title.mismatch': 'Steam has not updated the game yet',
      'hero.text.mismatch': 'You have game build {game}, Steam’s current build is {server}. Let Steam update Valheim, then press “Verify files”.',
      'hero.kicker.offline': 'Offline', 'hero.title.offline': 'Playing from the cache',
      'hero.text.offline': 'The mod list server is unreachable. The last verified modpack of {n} {mods} starts from the cache. Press “Verify files” once the site answers.',
      'changes.title': 'What changed', 'changes.hide': 'Hide', 'changes.installed': 'new',
      'changes.replaced': 'updated', 'changes.removed': 'removed', 'changes.strays': 'swept',
      'changes.chronicle': 'From the modpack chronicle', 'changes.stray': 'foreign folder',
      'btn.restore': 'Restore', 'btn.reinstall': 'Reinstall', 'btn.rollback': 'Roll back', 'btn.play': 'Play',
      'btn.verify': 'Verify files', 'btn.vanilla': 'No mods', 'btn.open': 'Open', 'btn.clearcache': 'Clear',
      'btn.export': 'Export report', 'btn.update': 'Update', 'btn.check_update': 'Check for updates',
      'btn.reload': 'Reload', 'btn.browser': 'In browser', 'btn.copy': 'Copy', 'btn.clear': 'Clear',
      'btn.logs': 'Log folder', 'btn.close.term': 'Close terminal',
      'setup.title': 'Once: the launch options in Steam',
      'setup.native': 'On the native Linux build of Valheim our script starts the mods: Steam has to run it when it starts the game. Without it the game would start without mods, so the launcher did not start it.',
      'setup.proton': 'Under Proton, Wine has to take the mod loader’s library instead of its own. Without it the game would start without mods, so the launcher did not start it.',
      'setup.step1': 'In the Steam library, right-click Valheim and choose “Properties…”.',
      'setup.step2': 'On the “General” tab, find the “Launch options” field.',
      'setup.step3': 'Replace its content with the line below and press “Play” again.',
      'setup.copy': 'Copy the line', 'setup.copied': 'Line copied',
      'err.launch_options': 'Set the game’s launch options in Steam: the line and three steps are below.',
      'err.diag': 'Export a report', 'err.copy': 'Copy for support', 'err.details': 'Details',
      'err.launch': 'That did not work. The terminal (`) has the details.',
      'err.steam': 'Steam or Valheim was not found. Install the game through Steam, start it once and press “Verify files”.',
      'err.manifest': 'The mod list could not be fetched and the cache holds no complete modpack. Check your connection and press “Verify files”.',
      'err.checksum': 'A downloaded file did not match its checksum. Press “Verify files” to download it again.',
      'err.install': 'The mods could not be installed. Check the free disk space and your antivirus, then press “Verify files”.',
      'err.game_running': 'Valheim is running and holds the mod files. Close the game and press “Verify files”.',
      'err.no_game': 'Steam or Valheim was not found. Install the game through Steam and press “Verify files”.',
      'err.not_synced': 'The modpack is not verified yet. Wait for the check to finish or press “Verify files”.',
      'err.no_password': 'Enter the server password: the game cannot join without it.',
      'err.no_update': 'There is no update or previous build information.',
      'err.game_dir': 'The mod loader could not be placed in the game folder. Close the game, check your antivirus, then press “Verify files”.',
      'err.no_bepinex': 'The mods did not start: the BepInEx loader did not answer within 3 minutes. Close the game, press “Verify files” and try again.',
      'err.signature': 'The modpack’s signature does not match: the site may have been tampered with, nothing was changed.',
      'err.old_manifest': 'The site served a modpack signed earlier than one already accepted: an old version may have been replayed, nothing was changed.',
      'err.no_bridge': 'This page works only in the launcher’s window. If this is the launcher’s window, quit the launcher and start it again.',
      'err.syncing': 'The files are being checked right now. Wait for the check to finish, then try again.',
      'settings.title': 'Settings', 'settings.lang': 'Language', 'settings.lang.sub': 'Russian or English',
      'settings.autoplay': 'Start the game automatically', 'settings.autoplay.sub': 'Start the game right after the check when the password is saved and everything is current',
      'settings.close': 'Hide to the tray', 'settings.close.sub': 'The window goes to the tray a few seconds after the game starts',
      'settings.autoupdate': 'Automatic updates', 'settings.autoupdate.sub': 'Install a new launcher build at start and while in the tray; otherwise by button',
      'settings.autostart': 'Start with Windows', 'settings.autostart.sub': 'The launcher starts with Windows, silently, in the tray',
      'settings.autostart.login': 'Start when I log in', 'settings.autostart.login.sub': 'The launcher starts when you log in, silently, in the tray',
      'settings.character': 'Character', 'settings.character.sub': 'Join the server with this character, skipping the selection screen',
      'settings.character.none': 'Choose in the game',
      'settings.profile': 'Profile folder', 'settings.cache': 'Download cache',
      'settings.restore': 'My mod settings', 'settings.restore.sub': 'Put back the config edits saved before the last build',
      'settings.reinstall': 'Reinstall the modpack', 'settings.reinstall.sub': 'Drop the installed files and download the modpack again; your config edits are kept',
      'settings.rollback': 'Roll the launcher back', 'settings.rollback.sub': 'Return to the build from before the last update; automatic updates turn off',
      'settings.rollback.sub.v': 'Return to {v}, the build from before the last update; automatic updates turn off',
      'settings.diag': 'Support report', 'settings.diag.sub': 'One archive on the desktop: the launcher’s and the mod loader’s logs and the profile state',
      'settings.version': 'Launcher version',
      'copy.done': 'Copied', 'reinstall.confirm': 'Sure? Click again', 'reinstall.started': 'Reinstall started',
      'rollback.confirm': 'Sure? Click again', 'restore.done': 'Files restored: {n}{v}',
      'diag.done': 'Report saved: {p}', 'cache.done': 'Cache cleared', 'optional.saved': 'Applies on the next file check',
      'welcome.title': 'Welcome to Tavrin Plus',
      'welcome.text': 'First the launcher downloads the modpack into a folder of its own. Your normal Steam game stays as it is.',
      'welcome.size': 'Mods to download: {n}, about {gb} GB', 'welcome.size.unknown': 'Working out the download size…',
      'welcome.password': 'While it downloads, enter the server password above: the server owner hands it out.',
      'welcome.start': 'Download the modpack',
      'update.checking': 'Checking…', 'update.latest': 'You have the latest version', 'update.verify': 'Updating the launcher to {v} first, then verifying the files',
      'update.found': 'Version {v} is available', 'update.check_failed': 'Could not check for updates',
      'update.started': 'Downloading the update… the launcher restarts itself.',
      'maint.mods': 'Server restart at {t}: mod update', 'maint.game': 'Server restart at {t}: Valheim update',
      'maint.other': 'Server restart at {t}',
      'step.remove': 'removing {name}', 'step.configs': 'applying configs {v}', 'step.done': 'finishing…',
      'status.game.wait': 'looking for the game in Steam…', 'status.game': 'Game', 'status.server.wait': 'waiting for the server status…',
      'status.server': 'Server', 'status.match': 'current Steam build', 'status.mismatch': 'Steam has not updated yet',
      'status.unknown': 'Steam build', 'status.profile': 'Profile',
      'log.start': 'launcher {0} started ({1}/{2})', 'log.settings_err': 'settings: {0}', 'log.autostart_err': 'autostart: {0}',
      'log.sync_err': 'sync error: {0}', 'log.game': 'game: {0}, build {1}',
      'log.game_version': 'game version {0} (from the game’s own log)',
      'log.pack_changed': 'the server has modpack {0} (synced {1}): syncing before the game starts',
      'log.offline': 'mod list unreachable ({0}); the profile matches the cached one, continuing offline',
      'log.manifest': 'modpack {0}: {1} client mods ({2} optional on), configs {3}',
      'log.verify_reset': 'verify: every mod is re-installed from its verified archive',
      'log.verify_offline': 'verify without the site: the files match the installer’s record, which is kept',
      'log.sync_done': 'sync done: {0} client mods, modpack {1}', 'log.launched': 'game started: {0}',
      'log.launched_vanilla': 'game started without mods: {0}', 'log.doorstop_err': 'mod loader: {0}',
      'log.doorstop': 'mod loader (winhttp.dll and doorstop_config.ini) placed in {0}',
      'log.bepinex_ok': 'BepInEx started ({0} updated)', 'log.bepinex_fail': 'BepInEx did not start within 3 minutes: {0} was not updated',
      'log.cache': 'cache cleared', 'log.cache_kept': 'cache: {0} file(s) could not be removed', 'log.diag': 'report saved: {0}', 'log.update_ready': 'update {0} downloaded, restarting',
      'log.update_err': 'update check: {0}', 'log.loader': 'loader {0} installed',
      'log.replacing': '{0} {1} removed, installing {2}', 'log.installed': '{0} {1} installed: {2} files',
      'log.removed': '{0} removed: no longer in the modpack',
      'log.stray': '{0} removed from BepInEx/{1}: no package of the modpack owns it', 'log.configs': 'configs {0} applied',
      'log.changes': 'pack {0}: {1} installed, {2} replaced, {3} removed, {4} stray folders dropped',
      'log.retry': '{0}: attempt {1} of {2} in {3} ({4})', 'log.checksum': '{0}: checksum mismatch, downloading again',
      'log.resume': '{0}: resuming at {1}', 'log.norange': '{0}: the server ignored the range, starting over',
      'log.get': '{0}: GET {1} → {2}, {3}',
      'log.manifest_signed': 'manifest signed by key {0}, {1}', 'log.signature_bad': 'manifest refused: {0}',
      'log.manifest_old': 'manifest signed {0}, before the newest one accepted ({1}): refused as a replayed old modpack',
      'ledger.sync': 'Checking the modpack', 'ledger.done': 'synced {ago}', 'ledger.verify': 'Verifying every file again',
      'ledger.ok': 'Modpack current', 'ledger.cached': 'Modpack from the cache', 'ledger.checked': 'checked {ago}',
      'ledger.journal': 'Journal', 'ledger.show': 'Show the mod list', 'ledger.hide': 'Hide the mod list',
      'mods.1': 'mod', 'mods.2': 'mods', 'mods.5': 'mods',
      'pw.label': 'Server password', 'pw.hint': 'Stored only on this computer', 'pw.missing': 'Without the password the game cannot join the server',
      'pw.show': 'Show password', 'pw.hide': 'Hide password',
      'modpack.title': 'Modpack', 'modpack.meta': '{v} · Valheim {g} · {n} {mods}', 'modpack.empty.title': 'Modpack not loaded yet',
      'modpack.empty.sync': 'The mod list is being read from the server right now — give it a few seconds.',
      'modpack.empty.error': 'The mod list could not be fetched: the modpack server did not answer or the check was interrupted. Press “Verify files” to retry.',
      'modpack.other': 'Other', 'modpack.changes': 'What changes', 'modpack.settings': 'Server settings',
      'modpack.install': 'install', 'modpack.optnote': 'Installed or removed on the next file check.',
      'modpack.checknow': 'Check now',
      'modpack.nodocs': 'The full description appears once the modpack site is reachable.', 'modpack.version': 'version',
      'modpack.ru.show': 'Show the detailed notes (in Russian)', 'modpack.ru.hide': 'Hide the notes',
      'side.client': 'client', 'side.server': 'server', 'side.both': 'both', 'side.online': 'In the world', 'side.world': 'World',
      'tag.pilot': 'pilot', 'tag.optional': 'optional',
      'h.server': 'Server', 'h.game': 'Game', 'h.profile': 'Profile', 'h.launcher': 'Launcher', 'h.online': 'online',
      'h.offline': 'offline', 'h.update': '{v} available', 'h.latest': 'latest',
      'k.day': 'Day', 'k.season': 'Season', 'k.bosses': 'Bosses', 'k.built': 'Pieces built', 'k.raids': 'Raids', 'k.saved': 'Saved',
      'k.seed': 'Seed', 'k.players': 'Players', 'off': 'off', 'on': 'on',
      'day.sunset': 'sunset in {m} min', 'day.sunrise': 'sunrise in {m} min', 'day.night': 'night',
      'empty.players': 'nobody online', 'season.0': 'spring', 'season.1': 'summer', 'season.2': 'autumn', 'season.3': 'winter',
      'ago.now': 'just now', 'ago.min': '{n} min ago', 'ago.hour': '{n} h ago',
      'map.title': 'Map', 'map.page.map': 'Map', 'map.page.world': 'World', 'map.page.portals': 'Portals', 'map.page.players': 'Players',
      'map.loading': 'Loading the world map…', 'map.slow': 'The map is not responding. Check your connection or open it in the browser.',
      'map.offline.t': 'The server is down right now', 'map.offline.p': 'The map refreshes as soon as the server is back.',
      'map.day': 'day {n}', 'map.players': 'players: {n}',
      'chat.title': 'Chat', 'chat.empty': 'Quiet so far — player messages will appear here.', 'chat.shout': 'shout',
      'chat.new': 'new messages ↓', 'chat.readonly': 'Writing is only possible from the game: this chat is read-only.',
      'chat.connected': 'connected', 'chat.connecting': 'connecting…', 'chat.disconnected': 'no connection',
      'chat.nopw': 'Enter the server password on the Play tab — the chat needs it too.',
      'chat.badpw': 'Wrong password: the server rejected the chat connection.', 'chat.error': 'Chat unavailable: {e}',
      'term.title': 'Terminal', 'term.hint': 'Esc — close', 'term.resize': 'Terminal height', 'term.copied': 'Journal copied', 'term.empty': 'The journal is empty',
      'help.title': 'Help', 'help.body': helpFor(HELP_EN, true), 'help.body.other': helpFor(HELP_EN, false)
    }
  };

  // ---------------------------------------------------------------------------
  // Helpers
  // ---------------------------------------------------------------------------

  const GiB = 1073741824;
  const MiB = 1048576;

  function $(id) { return document.getElementById(id); }

  function el(tag, cls, text) {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text != null) node.textContent = text;
    return node;
  }

  function icon(name, cls) {
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('class', 'ic' + (cls ? ' ' + cls : ''));
    svg.setAttribute('aria-hidden', 'true');
    const use = document.createElementNS('http://www.w3.org/2000/svg', 'use');
    use.setAttribute('href', '#' + name);
    svg.appendChild(use);
    return svg;
  }

  function t(key, vars) {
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

  function modsWord(n) {
    if (state.lang === 'en') return t(n === 1 ? 'mods.1' : 'mods.5');
    const d = n % 10;
    const h = n % 100;
    if (d === 1 && h !== 11) return t('mods.1');
    if (d >= 2 && d <= 4 && (h < 10 || h >= 20)) return t('mods.2');
    return t('mods.5');
  }

  function pad2(n) { return String(n).padStart(2, '0'); }

  function tsMs(ts) {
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

  function fmtClock(ms, seconds) {
    const d = new Date(ms);
    const hm = pad2(d.getHours()) + ':' + pad2(d.getMinutes());
    return seconds ? hm + ':' + pad2(d.getSeconds()) : hm;
  }

  function fixed(x, digits) {
    const text = Number(x).toFixed(digits);
    return state.lang === 'ru' ? text.replace('.', ',') : text;
  }

  function fmtMb(mb) {
    if (mb >= 1024) return fixed(mb / 1024, 1) + ' ' + t('unit.gb');
    return Math.round(mb) + ' ' + t('unit.mb');
  }

  function fmtBytes(b) {
    if (b >= GiB) return fixed(b / GiB, 2) + ' ' + t('unit.gb');
    return fixed(b / MiB, 1) + ' ' + t('unit.mb');
  }

  function fmtPair(done, total) {
    if (total >= GiB) return fixed(done / GiB, 2) + ' / ' + fixed(total / GiB, 2) + ' ' + t('unit.gb');
    return fixed(done / MiB, 1) + ' / ' + fixed(total / MiB, 1) + ' ' + t('unit.mb');
  }

  function ago(ms) {
    const m = Math.round((Date.now() - ms) / 60000);
    if (m < 1) return t('ago.now');
    if (m < 60) return t('ago.min', { n: m });
    return t('ago.hour', { n: Math.round(m / 60) });
  }

  function typing(node) {
    if (!node || !node.tagName) return false;
    const tag = node.tagName;
    return tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA';
  }

  function optionalOn(name) {
    const opt = state.info && state.info.settings && state.info.settings.optional;
    return !!(opt && opt[name] === true);
  }

  function clientMods(manifest) {
    if (!manifest || !Array.isArray(manifest.mods)) return 0;
    let n = 0;
    for (const p of manifest.mods) {
      if (p.side !== 'server' && (!p.optional || optionalOn(p.name))) n++;
    }
    return n;
  }

  let toastTimer = 0;
  function toast(text) {
    if (!text) return;
    const box = $('toast');
    box.textContent = text;
    box.title = text;
    box.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { box.hidden = true; }, TOAST_MS);
  }

  // Writes text to the clipboard; falls back to the document's copy command.
  async function copyText(text) {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch (e) {
      const area = el('textarea', 'copy-area');
      area.value = text;
      area.setAttribute('readonly', '');
      document.body.appendChild(area);
      area.select();
      let ok = false;
      try { ok = document.execCommand('copy'); } catch (e2) { ok = false; }
      area.remove();
      return ok;
    }
  }

  function setText(id, text) {
    const node = $(id);
    if (node.textContent !== text) node.textContent = text;
  }

  // ---------------------------------------------------------------------------
  // State
  // ---------------------------------------------------------------------------

  const TOAST_MS = 5000;
  const LAUNCH_MS = 25000;
  const LEDGER_TICK_MS = 30000;
  const STATUS_TICK_MS = 15000;
  const TERM_MAX = 1500;

  const state = {
    lang: 'ru',
    view: 'play',
    info: null,
    phase: 'sync',
    offline: false,
    autoplayed: false,
    playAfterSync: false,
    manifest: null,
    profileMb: 0,
    cacheMb: 0,
    status: null,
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

  let launchTimer = 0;
  let ledgerCurrent = '';
  let syncEvents = 0;          // "status", "progress", "ready" and "error" events received
  let reinstallAsked = false;  // a reinstall was asked for and has not answered yet

  // ---------------------------------------------------------------------------
  // Bridge client and browser mock
  // ---------------------------------------------------------------------------

  const native = typeof window.tavrin_getState === 'function';
  // The launcher's own server marks the page. There the bridge belongs to the window, and a page without
  // it is a fault to show; the demonstration (fake status, fake Play) is only for a page served by
  // anything else: the browser tests, a file opened by hand.
  const served = document.querySelector('meta[name="tavrin-host"][content="launcher"]') !== null;
  const mock = native || served ? null : createMock(new URLSearchParams(location.search));

  const api = new Proxy({}, {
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

  function createMock(query) {
    const sw = new Set((query.get('demo') || '').split(',').map(s => s.trim()).filter(Boolean));
    const tickParam = Number(query.get('tick'));
    const tick = tickParam > 0 ? tickParam : 140;
    const now = () => Date.now();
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
      if (sw.has('offline')) {
        const why = 'Get "' + SITE + 'modpack/manifest.json": context deadline exceeded';
        log('offline', 'manifest unreachable (' + why + '); the profile matches the cached one, continuing offline', [why]);
      }
      log('manifest', 'manifest ' + manifest.modpack.version + ': ' + n + ' client packages (' + optOn + ' optional on), configs ' + manifest.configs.version,
        [manifest.modpack.version, n, optOn, manifest.configs.version]);
      if (verify) log('verify_reset', 'verify: state dropped, every package is re-installed from its verified archive');
      if (!sw.has('offline')) {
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
      if (sw.has('changes') && !sw.has('offline')) {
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
        offline: sw.has('offline'), changes: changes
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

    function chatSnapshot() {
      if (sw.has('down')) return { connected: false, error: 'Get "' + SITE + 'chat/v1/messages?after=0&wait=25": dial tcp: connect: connection refused', messages: null };
      if (sw.has('nopw')) return { connected: false, error: 'no_password', messages: null };
      if (sw.has('401')) return { connected: false, error: 'unauthorized', messages: null };
      return { connected: true, error: '', messages: sampleChat() };
    }

    if (!sw.has('down') && !sw.has('nopw') && !sw.has('401')) {
      const lines = sampleChatLive();
      let next = 0;
      setInterval(() => {
        const m = lines[next++ % lines.length];
        emit('chat', { messages: [{ seq: ++seq + 1000, ts: new Date().toISOString(), kind: m.kind || '', name: m.name, text: m.text }], backlog: false });
      }, 20000);
    }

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
          can_rollback: true,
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
        const allowed = typeof url === 'string' && [SITE, THUNDERSTORE].some(base => url.startsWith(base));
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

  // ---------------------------------------------------------------------------
  // Event dispatcher
  // ---------------------------------------------------------------------------

  const handlers = {
    status: p => { syncEvents++; onStatus(p); },
    progress: p => { syncEvents++; onProgress(p); },
    ready: p => { syncEvents++; onReady(p); },
    error: p => { syncEvents++; onError(p); },
    launched: p => onLaunched(p),
    launch_options: p => onLaunchOptions(p),
    log: p => onLog(p),
    chat: p => addChat(Array.isArray(p.messages) ? p.messages : [], !!p.backlog),
    chat_state: p => onChatState(p),
    tray: p => onTray(p),
    update: p => onUpdate(p),
    pack: p => onPack(p)
  };

  window.__tavrin_event = function (type, payload) {
    const handler = Object.prototype.hasOwnProperty.call(handlers, type) ? handlers[type] : null;
    if (!handler) return;
    handler(payload == null ? {} : payload);
  };

  // ---------------------------------------------------------------------------
  // Shell: navigation, language, top bar
  // ---------------------------------------------------------------------------

  const VIEWS = ['play', 'modpack', 'server', 'map', 'chat', 'settings', 'help'];

  function setView(view) {
    if (!VIEWS.includes(view)) return;
    state.view = view;
    $('app').setAttribute('data-view', view);
    for (const b of document.querySelectorAll('.rail-btn')) {
      const on = b.getAttribute('data-view') === view;
      b.classList.toggle('on', on);
      if (on) b.setAttribute('aria-current', 'page'); else b.removeAttribute('aria-current');
    }
    for (const s of document.querySelectorAll('section.view')) s.hidden = s.getAttribute('data-view') !== view;
    if (view === 'map') { ensureMap(); focusMap(); }
    if (view === 'chat') {
      state.chatUnread = 0;
      renderChatBadge();
      scrollChatToBottom();
    }
  }

  function setLang(lang) {
    state.lang = lang === 'en' ? 'en' : 'ru';
    $('set-lang').value = state.lang;
    applyI18n();
    if (state.mapSrc) loadMap(mapPageURL());
    api.tavrin_setSetting('lang', state.lang);
  }

  function applyI18n() {
    document.documentElement.lang = state.lang;
    for (const node of document.querySelectorAll('[data-i18n]')) {
      const text = t(node.getAttribute('data-i18n'));
      if (node.textContent !== text) node.textContent = text;
    }
    const langBtn = $('lang');
    langBtn.textContent = state.lang === 'ru' ? 'EN' : 'RU';
    // The name holds the visible letters, so that speech input finds the button by them.
    langBtn.setAttribute('aria-label', langBtn.textContent + ' — ' + t('top.lang'));
    langBtn.title = t('top.lang');
    $('btn-term').title = t('top.term');
    $('btn-term').setAttribute('aria-label', t('top.term'));
    $('btn-term-close').title = t('btn.close.term');
    $('btn-term-close').setAttribute('aria-label', t('btn.close.term'));
    $('map-frame').title = t('map.title');
    $('map-pages').setAttribute('aria-label', t('map.title'));
    $('chat-list').setAttribute('aria-label', t('chat.title'));
    $('term-handle').setAttribute('aria-label', t('term.resize'));
    for (const b of document.querySelectorAll('.rail-btn')) b.title = t('nav.' + b.getAttribute('data-view'));
    renderCacheSize();
    renderHelp();
    renderCharacters();
    renderHero();
    renderVersions();
    renderLedger();
    renderChanges();
    renderServerChip();
    renderPackChip();
    renderWelcomeSize();
    renderServer();
    renderSide();
    renderModpack();
    renderMap();
    renderChatState();
    renderPwEye();
    renderPwHint();
    if (state.term.open) termRelang();
    renderRollback();
    renderReinstall();
    renderUpdate();
  }

  let statusAsked = false;

  function renderServerChip() {
    const chip = $('chip-server');
    const s = state.status;
    let cls = 'grey';
    let text;
    if (!s) {
      text = t(statusAsked ? 'server.unknown' : 'server.checking');
    } else if (s.maintenance && typeof s.maintenance === 'object' && s.maintenance.at != null) {
      cls = 'amber';
      const reason = s.maintenance.reason;
      const key = reason === 'mods' ? 'maint.mods' : reason === 'game' ? 'maint.game' : 'maint.other';
      text = t(key, { t: fmtClock(tsMs(s.maintenance.at), false) });
    } else if (!s.server || s.server.online !== true) {
      cls = 'red';
      text = t('server.offline');
    } else {
      cls = 'green';
      const p = s.players || {};
      text = t('server.online') + ' · ' + (p.count != null ? p.count : 0) + ' / ' + (s.server.max_players != null ? s.server.max_players : '?') +
        (s.server.version != null ? ' · ' + s.server.version : '');
    }
    chip.setAttribute('data-state', cls);
    chip.querySelector('.chip-text').textContent = text;
    chip.title = text;
  }

  function renderPackChip() {
    const chip = $('chip-pack');
    const v = state.manifest && state.manifest.modpack ? state.manifest.modpack.version : '';
    chip.hidden = !state.manifest;
    if (state.manifest) chip.textContent = t('pack.chip', { v: v });
  }

  function renderUpdate() {
    const v = state.info && typeof state.info.update === 'string' ? state.info.update : '';
    const pill = $('top-update');
    pill.hidden = !v;
    if (v) pill.textContent = t('top.update', { v: v });
    $('btn-update').hidden = !v;
  }

  function onUpdate(p) {
    if (!state.info) return;
    state.info.update = typeof p.version === 'string' ? p.version : '';
    renderUpdate();
    renderServer();
  }

  function onTray(p) {
    if (p.hidden === false) renderServerChip();
  }

  // On success the launcher restarts and no answer arrives; a failure replaces the toast with its text.
  async function startUpdate() {
    toast(t('update.started'));
    await guarded(() => api.tavrin_update(false), 'err.launch');
  }

  // ---------------------------------------------------------------------------
  // Journal terminal
  // ---------------------------------------------------------------------------

  function lineText(line) {
    return line.key ? line.text + t(line.key, line.vars) : line.text;
  }

  function termPush(ms, text, kind, key, vars) {
    const term = state.term;
    const line = { ms: ms, text: text || '', cls: kind || '', node: null, key: key || null, vars: vars || null };
    term.lines.push(line);
    if (term.lines.length > TERM_MAX) {
      const old = term.lines.shift();
      old.dropped = true;
      if (old.node) { old.node.remove(); old.node = null; }
      if (term.cleared > 0) term.cleared--;
    }
    if (term.open) termShow(line);
    return line;
  }

  function termUpdate(line, text) {
    line.text = text;
    line.key = null;
    line.vars = null;
    if (line.node) line.node.lastChild.textContent = text;
  }

  function termRow(line) {
    const row = el('div', 'tl' + (line.cls ? ' tl-' + line.cls : ''));
    row.appendChild(el('span', 'tl-time', fmtClock(line.ms, true)));
    row.appendChild(el('span', 'tl-text', lineText(line)));
    line.node = row;
    return row;
  }

  // Whether the output sits at (within 40 px of) its end; kept by the scroll handler so that adding a line
  // never has to measure the pane.
  let termStick = true;
  let termScrollQueued = false;

  function termOnScroll() {
    const out = $('term-out');
    termStick = out.scrollHeight - out.scrollTop - out.clientHeight <= 40;
  }

  function termScrollEnd() {
    if (termScrollQueued) return;
    termScrollQueued = true;
    requestAnimationFrame(() => {
      termScrollQueued = false;
      const out = $('term-out');
      out.scrollTop = out.scrollHeight;
      termStick = true;
      // Rows off screen are laid out lazily; the second pass lands on the real end.
      requestAnimationFrame(() => { out.scrollTop = out.scrollHeight; });
    });
  }

  function termShow(line) {
    const out = $('term-out');
    const empty = out.firstChild && out.firstChild.classList.contains('tl-empty') ? out.firstChild : null;
    if (empty) empty.remove();
    out.appendChild(termRow(line));
    if (termStick) termScrollEnd();
  }

  // A language switch re-words the keyed lines in place.
  function termRelang() {
    for (let i = state.term.cleared; i < state.term.lines.length; i++) {
      const line = state.term.lines[i];
      if (line.key && line.node) line.node.lastChild.textContent = lineText(line);
    }
    const empty = $('term-out').querySelector('.tl-empty');
    if (empty) empty.textContent = t('term.empty');
  }

  function termRedraw() {
    const out = $('term-out');
    const term = state.term;
    for (const line of term.lines) line.node = null;
    const frag = document.createDocumentFragment();
    for (let i = term.cleared; i < term.lines.length; i++) frag.appendChild(termRow(term.lines[i]));
    if (term.cleared >= term.lines.length) frag.appendChild(el('div', 'tl-empty', t('term.empty')));
    out.textContent = '';
    out.appendChild(frag);
    termStick = true;
    termScrollEnd();
  }

  // Where the focus was when the terminal took it; it goes back there when the terminal closes.
  let termReturn = null;

  function setTerm(open) {
    const term = $('term');
    const focused = document.activeElement;
    const hadFocus = !!focused && term.contains(focused);
    if (open && !state.term.open) termReturn = focused && !hadFocus ? focused : null;
    state.term.open = !!open;
    term.hidden = !open;
    $('btn-term').setAttribute('aria-pressed', open ? 'true' : 'false');
    $('btn-term').classList.toggle('on', !!open);
    try { localStorage.setItem('tavrin.term', open ? '1' : '0'); } catch (e) { /* storage unavailable */ }
    if (open) {
      termRedraw();
      $('term-handle').setAttribute('aria-valuenow', String(Math.round(termHeight())));
      $('term-out').focus({ preventScroll: true });
    } else {
      for (const line of state.term.lines) line.node = null;
      $('term-out').textContent = '';
      const back = termReturn;
      termReturn = null;
      if (hadFocus && back && back.isConnected && back.getClientRects().length) back.focus({ preventScroll: true });
    }
  }

  // Tab and Shift+Tab go round the terminal's controls while the focus is in it.
  function termTab(e) {
    const list = [...$('term').querySelectorAll('button, [tabindex="0"]')].filter(n => !n.disabled && n.getClientRects().length);
    if (!list.length) return;
    const at = list.indexOf(document.activeElement);
    const next = e.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : (at + 1) % list.length;
    e.preventDefault();
    list[next].focus();
  }

  function onLog(line) {
    const ms = line.ts != null ? tsMs(line.ts) : Date.now();
    if (line.key && Object.prototype.hasOwnProperty.call(I18N.ru, 'log.' + line.key)) {
      termPush(ms, '', '', 'log.' + line.key, Array.isArray(line.args) ? line.args : []);
    } else {
      termPush(ms, typeof line.line === 'string' ? line.line : '', '');
    }
  }

  async function termCopy() {
    const term = state.term;
    const text = term.lines.slice(term.cleared).map(l => fmtClock(l.ms, true) + '  ' + lineText(l)).join('\n');
    if (await copyText(text)) toast(t('term.copied'));
  }

  function termClear() {
    state.term.cleared = state.term.lines.length;
    state.term.progress = {};
    if (state.term.open) termRedraw();
  }

  const TERM_HEIGHT = /^\d+(\.\d+)?%$/;
  const TERM_LOW = 18;
  const TERM_HIGH = 75;
  const TERM_STEP = 5;

  // The terminal's height in percent of the main area: as set, else as drawn, else the default.
  function termHeight() {
    const set = $('term').style.height;
    if (TERM_HEIGHT.test(set)) return parseFloat(set);
    const main = $('main').getBoundingClientRect().height;
    const drawn = $('term').getBoundingClientRect().height;
    return main > 0 && drawn > 0 ? drawn / main * 100 : 38;
  }

  function setTermHeight(pct, save) {
    const p = Math.min(TERM_HIGH, Math.max(TERM_LOW, pct));
    $('term').style.height = p.toFixed(1) + '%';
    $('term-handle').setAttribute('aria-valuenow', String(Math.round(p)));
    if (save) {
      try { localStorage.setItem('tavrin.termh', p.toFixed(1) + '%'); } catch (err) { /* storage unavailable */ }
    }
  }

  // The handle moves with the arrow keys too.
  function termResizeKey(e) {
    const step = e.key === 'ArrowUp' ? TERM_STEP : e.key === 'ArrowDown' ? -TERM_STEP : 0;
    if (!step) return;
    e.preventDefault();
    setTermHeight(termHeight() + step, true);
  }

  function termResizeStart(e) {
    e.preventDefault();
    const handle = $('term-handle');
    const main = $('main');
    let pct = null;
    handle.setPointerCapture(e.pointerId);
    const move = ev => {
      const r = main.getBoundingClientRect();
      pct = (r.bottom - ev.clientY) / r.height * 100;
      setTermHeight(pct, false);
    };
    const up = () => {
      handle.removeEventListener('pointermove', move);
      handle.removeEventListener('pointerup', up);
      handle.removeEventListener('pointercancel', up);
      if (pct != null) setTermHeight(pct, true);
    };
    handle.addEventListener('pointermove', move);
    handle.addEventListener('pointerup', up);
    handle.addEventListener('pointercancel', up);
  }

  // ---------------------------------------------------------------------------
  // Play view
  // ---------------------------------------------------------------------------

  function heroState() {
    return state.phase === 'ready' && state.offline ? 'offline' : state.phase;
  }

  function publicBuild() {
    const s = state.status && state.status.server;
    return s && s.client_buildid != null && s.client_buildid !== '' ? String(s.client_buildid) : '';
  }

  function buildMatch() {
    const local = state.gameBuild;
    const pub = publicBuild();
    if (!local || !pub) return 'unknown';
    return local === pub ? 'match' : 'mismatch';
  }

  function renderHero() {
    const hs = heroState();
    const n = clientMods(state.manifest);
    const vars = { n: n, mods: modsWord(n), game: state.gameBuild || '?', server: publicBuild() || '?' };
    setText('hero-kicker', t('hero.kicker.' + hs, vars));
    setText('hero-title', t('hero.title.' + hs, vars));
    setText('hero-text', t('hero.text.' + hs, vars));
    $('hero-kicker').setAttribute('data-state', hs);
    const ph = state.phase;
    $('btn-play').disabled = !(ph === 'ready');
    $('btn-verify').disabled = ph === 'sync' || ph === 'launch';
    $('btn-vanilla').disabled = ph === 'sync';
    document.querySelector('.hero').setAttribute('data-state', hs);
    renderError();
    renderSetup();
  }

  function errorMessage(err) {
    const key = 'err.' + (err.code || 'launch');
    const dict = I18N[state.lang] || I18N.ru;
    if (dict[key] || I18N.ru[key]) return t(key);
    return err.raw || t('err.launch');
  }

  function knownCode(code) {
    const key = 'err.' + (code || 'launch');
    return !!((I18N[state.lang] || I18N.ru)[key] || I18N.ru[key]);
  }

  let errOpen = false;

  function renderError() {
    const box = $('hero-error');
    const err = state.error;
    box.hidden = !err;
    if (!err) { errOpen = false; return; }
    const msg = errorMessage(err);
    setText('err-msg', msg);
    const showToggle = !!err.detail && err.detail !== msg;
    $('err-toggle').hidden = !showToggle;
    $('err-toggle').setAttribute('aria-expanded', showToggle && errOpen ? 'true' : 'false');
    $('err-detail').hidden = !(showToggle && errOpen);
    setText('err-detail', showToggle ? err.detail : '');
  }

  function setError(err) {
    state.error = err;
    errOpen = false;
  }

  async function exportReport() {
    const r = await api.tavrin_exportDiagnostics().catch(e => ({ ok: false, error: String(e && e.message || e) }));
    if (r && r.ok) toast(t('diag.done', { p: r.path || '' }));
    else toast((r && r.error) || t('err.launch'));
  }

  async function copyReport() {
    const err = state.error;
    if (!err) return;
    const msg = errorMessage(err);
    let text = msg;
    if (err.detail && err.detail !== msg) text += '\n\n' + err.detail;
    const info = state.info || {};
    text += '\n\nlauncher ' + (info.version || '?') + ' · ' + (info.profile || '');
    if (await copyText(text)) toast(t('copy.done'));
    else toast(text);
  }

  function renderVersions() {
    const st = state.status;
    const srv = st && st.server ? st.server : null;
    const match = buildMatch();
    const serverVersion = srv && srv.version != null && srv.version !== '' ? String(srv.version) : '';
    const version = state.gameVersion || (match === 'match' ? serverVersion : '');
    let game = '—';
    if (state.gameBuild) game = version ? 'Valheim ' + version : 'Valheim · build ' + state.gameBuild;
    setText('st-game', game);
    setText('st-game-sub', state.gameDir || t('status.game.wait'));
    $('st-game-sub').classList.toggle('cell-path', !!state.gameDir);
    $('st-game-sub').title = state.gameDir || '';
    $('st-game-dot').setAttribute('data-state', state.gameBuild ? (match === 'mismatch' ? 'amber' : 'green') : 'grey');
    setText('st-server', serverVersion ? t('status.server') + ' ' + serverVersion : '—');
    $('st-server').title = serverVersion ? '' : t('status.server.wait');
    setText('st-server-sub', t(match === 'mismatch' ? 'status.mismatch' : match === 'match' ? 'status.match' : 'status.unknown'));
    $('st-server-dot').setAttribute('data-state', !st ? 'grey' : srv && srv.online === true ? (match === 'mismatch' ? 'amber' : 'green') : 'red');
    renderProfileCell();
    if (state.phase === 'ready' && match === 'mismatch') {
      state.phase = 'mismatch';
      renderHero();
      renderLedger();
    } else if (state.phase === 'mismatch' && match !== 'mismatch') {
      state.phase = 'ready';
      renderHero();
      renderLedger();
    }
  }

  function renderProfileCell() {
    setText('st-profile', t('status.profile') + (state.profileMb > 0 ? ' · ' + fmtMb(state.profileMb) : ''));
    const info = state.info || {};
    setText('st-profile-sub', info.profile || '');
    $('st-profile-sub').title = info.profile || '';
    $('st-profile-dot').setAttribute('data-state', state.phase === 'error' ? 'red' : state.phase === 'sync' ? 'amber' : state.manifest ? 'green' : 'grey');
  }

  function noteText() {
    const note = state.note;
    if (note == null) return '';
    if (typeof note === 'string') return note;
    return t(note.key, note.vars);
  }

  function renderLedger() {
    const busy = state.phase === 'sync' || state.phase === 'error';
    const showLine = !busy && !!state.manifest;
    $('ledger-line').hidden = !showLine;
    if (showLine) {
      const n = clientMods(state.manifest);
      setText('ledger-text', t(state.offline ? 'ledger.cached' : 'ledger.ok') + ' · ' + n + ' ' + modsWord(n) + ' · ' +
        t('ledger.checked', { ago: ago(state.lastSync) }));
      $('ledger-line').classList.toggle('cached', state.offline);
    }
    const unfolded = state.phase === 'sync' || (state.phase === 'error' && state.ledger.size > 0) || (state.ledgerOpen && !busy);
    $('ledger-body').hidden = !unfolded;
    $('ledger-toggle').setAttribute('aria-expanded', state.ledgerOpen ? 'true' : 'false');
    $('ledger-toggle').title = t(state.ledgerOpen ? 'ledger.hide' : 'ledger.show');
    $('ledger-toggle').setAttribute('aria-label', $('ledger-toggle').title);
    $('ledger').classList.toggle('open', unfolded);
    $('ledger').hidden = !showLine && !unfolded;
    if (!unfolded) return;
    const rows = Array.from(state.ledger.values());
    const shown = state.ledgerOpen && !busy ? rows : rows.slice(-4);
    const list = $('ledger-rows');
    const frag = document.createDocumentFragment();
    for (const row of shown) {
      const li = el('li', 'lr lr-' + row.cls);
      li.appendChild(icon(row.cls === 'busy' ? 'i-spin' : row.cls === 'bad' ? 'i-x' : 'i-check', row.cls === 'busy' ? 'spin' : ''));
      const name = el('span', 'lr-name', row.name);
      name.title = row.name + '-' + row.version;
      li.appendChild(name);
      li.appendChild(el('span', 'lr-ver mono', row.version));
      frag.appendChild(li);
    }
    list.textContent = '';
    list.appendChild(frag);
    setText('ledger-note', noteText());
    setText('ledger-count', state.count || '');
  }

  function setBar(fraction) {
    const pct = Math.max(0, Math.min(100, Math.round(fraction * 100)));
    $('bar').style.width = pct + '%';
  }

  function renderChanges() {
    const box = $('changes');
    const ch = state.changes;
    const list = $('changes-list');
    list.textContent = '';
    const rows = [];
    if (ch && !changesHidden) {
      const label = c => c.title || c.name;
      for (const c of ch.installed || []) rows.push(['installed', label(c), c.to ? '→ ' + c.to : '']);
      for (const c of ch.replaced || []) rows.push(['replaced', label(c), [c.from, c.to].filter(Boolean).join(' → ')]);
      for (const c of ch.removed || []) rows.push(['removed', label(c), c.from || '']);
      for (const s of ch.strays || []) rows.push(['strays', String(s).split('/').pop(), t('changes.stray')]);
    }
    box.hidden = rows.length === 0;
    if (!rows.length) return;
    for (const r of rows) {
      const li = el('li', 'ch ch-' + r[0]);
      li.appendChild(el('span', 'tag tag-' + r[0], t('changes.' + r[0])));
      li.appendChild(el('span', 'ch-name', r[1]));
      li.appendChild(el('span', 'ch-ver mono', r[2]));
      list.appendChild(li);
    }
    const log = state.manifest && Array.isArray(state.manifest.changelog) ? state.manifest.changelog.slice(0, 2) : [];
    $('changes-chronicle').hidden = log.length === 0;
    const cl = $('changes-chronicle-list');
    cl.textContent = '';
    for (const e of log) {
      const en = state.lang === 'en';
      const li = el('li');
      li.appendChild(el('b', null, (en && e.title_en) || e.title || ''));
      const text = (en && e.text_en) || e.text;
      if (text) li.appendChild(document.createTextNode(' — ' + text));
      cl.appendChild(li);
    }
  }

  let changesHidden = false;

  function renderOtherViews() {
    renderModpack();
    renderServer();
  }

  // A sync that the native side started (a reinstall, one asked for while an update ran) shows itself
  // by its events: the page follows it into the sync phase.
  function followSync() {
    if (state.phase !== 'sync') beginSync(reinstallAsked);
  }

  function onStatus(p) {
    followSync();
    const kind = p.kind;
    if (kind === 'mod' || kind === 'loader') {
      finishCurrent(p.name);
      const name = String(p.name || '');
      const version = String(p.version || '');
      state.ledger.set(name, { name: name, version: version, cls: 'busy' });
      state.note = name + ' ' + version;
      ledgerCurrent = name;
    } else if (kind === 'remove') {
      finishCurrent('');
      termPush(Date.now(), '· ', 'sys', 'step.remove', { name: p.name || '' });
      state.note = { key: 'step.remove', vars: { name: p.name || '' } };
    } else if (kind === 'configs') {
      finishCurrent('');
      termPush(Date.now(), '· ', 'sys', 'step.configs', { v: p.version || '' });
      state.note = { key: 'step.configs', vars: { v: p.version || '' } };
    } else if (kind === 'done') {
      finishCurrent('');
      state.note = { key: 'step.done' };
    }
    if (typeof p.fraction === 'number') setBar(p.fraction);
    if (p.game && typeof p.game === 'object') {
      setGame(p.game);
      renderVersions();
    }
    renderLedger();
  }

  // A package is finished once the installer moves on to the next stage.
  function finishCurrent(next) {
    if (!ledgerCurrent || ledgerCurrent === next) return;
    const row = state.ledger.get(ledgerCurrent);
    ledgerCurrent = '';
    if (row) termPush(Date.now(), '✓ ' + row.name + ' ' + row.version, 'ok');
  }

  function setGame(g) {
    state.gameBuild = g.build != null ? String(g.build) : '';
    state.gameDir = g.dir != null ? String(g.dir) : '';
    state.gameVersion = g.version != null ? String(g.version) : '';
  }

  function onProgress(p) {
    followSync();
    const name = String(p.name || '');
    const done = Number(p.done) || 0;
    const total = Number(p.total) || 0;
    const speed = Number(p.speed) || 0;
    const size = total > 0 ? fmtPair(done, total) : fmtBytes(done);
    const sp = speed > 0 ? fmtBytes(speed) + t('unit.per_s') : '';
    state.note = name + ' · ' + size + (sp ? ' · ' + sp : '');
    const text = '↓ ' + name + '  ' + size + (sp ? '  ' + sp : '');
    const line = state.term.progress[name];
    if (line && !line.dropped) termUpdate(line, text);
    else state.term.progress[name] = termPush(Date.now(), text, 'dl');
    setText('ledger-note', state.note);
  }

  function onReady(p) {
    finishCurrent('');
    state.manifest = p.manifest && typeof p.manifest === 'object' ? p.manifest : null;
    state.phase = 'ready';
    setError(null);
    state.lastSync = Date.now();
    state.offline = p.offline === true;
    state.ledgerOpen = false;
    if (p.game && typeof p.game === 'object') setGame(p.game);
    state.profileMb = Number(p.profile_mb) || 0;
    state.changes = p.changes && typeof p.changes === 'object' ? p.changes : null;
    changesHidden = false;
    renderVersions();
    renderPackChip();
    renderProfileCell();
    renderChanges();
    for (const row of state.ledger.values()) row.cls = 'ok';
    setBar(1);
    const at = state.lastSync;
    state.note = { key: 'ledger.done', vars: { ago: () => ago(at) } };
    const n = clientMods(state.manifest);
    state.count = p.count ? String(p.count) : n + ' / ' + n;
    renderLedger();
    renderHero();
    renderOtherViews();
    renderSide();
    if (!state.docs || !Object.keys(state.docs).length) loadDocs();
    const playNow = state.playAfterSync && state.phase === 'ready';
    state.playAfterSync = false;
    if (playNow) {
      state.autoplayed = true;
      play(false);
    } else if (state.info && state.info.settings && state.info.settings.autoplay === true &&
               $('pw').value.trim() !== '' && state.phase === 'ready' && !state.autoplayed) {
      state.autoplayed = true;
      play(false);
    }
  }

  function onError(p) {
    finishCurrent('');
    state.phase = 'error';
    const err = { code: p.code ? String(p.code) : '', raw: p.message ? String(p.message) : '', detail: p.detail ? String(p.detail) : '' };
    setError(err);
    failTerminal(err);
    for (const row of state.ledger.values()) if (row.cls === 'busy') row.cls = 'bad';
    state.note = undefined;
    renderHero();
    renderLedger();
    renderProfileCell();
    renderOtherViews();
  }

  function failTerminal(err) {
    const known = knownCode(err.code) && !!err.code;
    termPush(Date.now(), '✗ ' + (known ? t('err.' + err.code) : err.raw || t('err.launch')), 'err');
    if (err.detail && (known || err.detail !== err.raw)) termPush(Date.now(), '  ' + err.detail, 'err');
  }

  // The launch options that the game needs in Steam on Linux: the line to paste and how to get there.
  function onLaunchOptions(p) {
    state.setup = { build: p.build === 'proton' ? 'proton' : 'native', line: String(p.line || '') };
    renderSetup();
  }

  function renderSetup() {
    const setup = state.setup;
    $('setup').hidden = !setup;
    if (!setup) return;
    setText('setup-why', t('setup.' + setup.build));
    setText('setup-line', setup.line);
  }

  async function copySetupLine() {
    if (state.setup && await copyText(state.setup.line)) toast(t('setup.copied'));
  }

  function onLaunched() {
    state.setup = null;
    if (state.error && state.error.code === 'launch_options') setError(null);
    state.phase = 'launch';
    renderHero();
    renderLedger();
    renderProfileCell();
    renderServer();
    clearTimeout(launchTimer);
    launchTimer = setTimeout(() => {
      if (state.phase !== 'launch') return;
      state.phase = 'ready';
      renderHero();
      renderLedger();
      renderProfileCell();
      renderServer();
    }, LAUNCH_MS);
  }

  async function play(vanilla) {
    if (!vanilla) {
      const pw = $('pw').value.trim();
      if (!pw) {
        setError({ code: 'no_password', raw: '', detail: '' });
        renderError();
        $('pw').focus();
        return;
      }
      clearPasswordError();
      await api.tavrin_setPassword(pw);
    }
    let r;
    try { r = await api.tavrin_play(!!vanilla); } catch (e) { r = { ok: false, error: String(e && e.message || e) }; }
    if (r && r.code === 'pack_changed') {
      toast(t('pack.before_play'));
      state.playAfterSync = true;
      sync(false);
      return;
    }
    if (r && r.code === 'launch_options') {
      // Only Steam's launch options are missing: the set-up block says what to paste, and Play stays ready.
      setError({ code: 'launch_options', raw: String(r.error || ''), detail: '' });
      renderHero();
      return;
    }
    if (!r || r.ok !== true) {
      const text = r && r.error ? String(r.error) : '';
      onError({ code: (r && r.code) || 'launch', message: text, detail: text });
      return;
    }
    onLaunched({ vanilla: !!vanilla });
  }

  // The page's side of a sync that starts: the sync phase with an empty ledger.
  function beginSync(verify) {
    state.phase = 'sync';
    setError(null);
    state.ledger = new Map();
    ledgerCurrent = '';
    state.ledgerOpen = false;
    state.term.progress = {};
    setBar(0);
    changesHidden = true;
    renderChanges();
    const key = verify ? 'ledger.verify' : 'ledger.sync';
    state.note = { key: key };
    state.count = '';
    termPush(Date.now(), '· ', 'sys', key);
    renderHero();
    renderLedger();
    renderProfileCell();
    renderOtherViews();
  }

  function sync(verify) {
    beginSync(verify);
    api.tavrin_sync(!!verify);
  }

  async function verifyFiles() {
    if (state.phase === 'sync' || state.phase === 'launch') return;
    let r = null;
    try { r = await api.tavrin_checkUpdate(); } catch (e) { r = null; }
    if (r && r.ok === true && r.version) {
      toast(t('update.verify', { v: r.version }));
      let u = null;
      try { u = await api.tavrin_update(true); } catch (e) { u = { ok: false, error: String(e && e.message || e) }; }
      if (!u || u.ok !== true) {
        toast(failureText(u, 'err.launch'));
        sync(true);
      }
      return;
    }
    sync(true);
  }

  function onPack(p) {
    if (state.phase === 'sync' || state.phase === 'launch') return;
    const v = p.version != null ? String(p.version) : '';
    if (p.running === true) {
      toast(t('pack.later', { v: v }));
      return;
    }
    toast(t('pack.updated', { v: v }));
    sync(false);
  }

  // The estimate holds the window for up to a minute natively, so the start sequence and the welcome block
  // share one request.
  let estimateAsked = null;
  function askEstimate() {
    if (!estimateAsked) {
      estimateAsked = api.tavrin_estimateDownload().then(r => {
        if (r && r.ok === true) {
          state.estimate = r;
          renderWelcomeSize();
          renderReinstall();
        }
      }, () => {});
    }
    return estimateAsked;
  }

  function showWelcome() {
    $('welcome').hidden = false;
    renderWelcomeSize();
    askEstimate();
  }

  function renderWelcomeSize() {
    const e = state.estimate;
    setText('welcome-size', e && e.count > 0 ? t('welcome.size', { n: e.count, gb: fixed((Number(e.bytes) || 0) / GiB, 1) }) : t('welcome.size.unknown'));
  }

  let pwShown = false;

  function renderPwEye() {
    const eye = $('pw-eye');
    $('pw').type = pwShown ? 'text' : 'password';
    eye.setAttribute('aria-pressed', pwShown ? 'true' : 'false');
    eye.title = t(pwShown ? 'pw.hide' : 'pw.show');
    eye.setAttribute('aria-label', eye.title);
  }

  function renderPwHint() {
    const empty = $('pw').value.trim() === '';
    const hint = $('pw-hint');
    hint.textContent = t(empty ? 'pw.missing' : 'pw.hint');
    hint.classList.toggle('warn', empty);
  }

  // The message that Play shows for a blank field is stale once the field holds a password.
  function clearPasswordError() {
    if (state.error && state.error.code === 'no_password' && !state.error.raw) {
      setError(null);
      renderError();
    }
  }

  function onPasswordInput() {
    api.tavrin_setPassword($('pw').value.trim());
    if ($('pw').value.trim() !== '') clearPasswordError();
    renderPwHint();
    renderChatState();
  }

  // ---------------------------------------------------------------------------
  // Server status, side panel, map and chat
  // ---------------------------------------------------------------------------

  function onServer(s) {
    state.status = s;
    renderVersions();
    renderSide();
    renderServer();
    renderServerChip();
    renderSun();
    renderMap();
  }

  const BIOMES_EN = {
    'Луга': 'Meadows', 'Чёрный лес': 'Black Forest', 'Черный лес': 'Black Forest', 'Болота': 'Swamp', 'Горы': 'Mountains',
    'Равнины': 'Plains', 'Мглистые земли': 'Mistlands', 'Пепельные земли': 'Ashlands', 'Дальний север': 'Deep North', 'Океан': 'Ocean'
  };
  const RING = 151;

  function num(x) { return typeof x === 'number' && isFinite(x) ? x : null; }

  function fmtInt(n) { return Number(n).toLocaleString(state.lang === 'en' ? 'en-US' : 'ru-RU'); }

  function dayInfo() {
    const s = state.status;
    if (!s || !s.world || typeof s.world !== 'object') return null;
    const w = s.world;
    const f = num(w.time_frac);
    let sub = '';
    if (f != null) {
      if (f < 0.25) sub = t('day.sunrise', { m: Math.round((0.25 - f) * 30) });
      else if (f < 0.75) sub = t('day.sunset', { m: Math.round((0.75 - f) * 30) });
      else sub = t('day.night');
    }
    if (w.season != null) sub += (sub ? ' · ' : '') + t('season.' + w.season);
    return { day: w.day, f: f, sub: sub };
  }

  function playerRow(p) {
    const name = typeof p === 'string' ? p : p && p.name != null ? String(p.name) : '';
    const row = el('div', 'player');
    const letters = name.replace(/[^\p{L}\p{N}]/gu, '').slice(0, 2).toUpperCase();
    row.appendChild(el('span', 'avatar', letters || '??'));
    const who = el('div', 'player-who');
    who.appendChild(el('div', 'player-name', name));
    const biome = p && typeof p === 'object' && p.biome ? String(p.biome) : '';
    if (biome) who.appendChild(el('div', 'player-biome', state.lang === 'en' ? BIOMES_EN[biome] || biome : biome));
    row.appendChild(who);
    if (p && typeof p === 'object' && p.since != null) {
      row.appendChild(el('span', 'player-since mono', ago(tsMs(p.since)).replace(' назад', '').replace(' ago', '')));
    }
    return row;
  }

  function renderPlayers(box) {
    box.textContent = '';
    const s = state.status;
    if (!s) return;
    const list = s.players && Array.isArray(s.players.online) ? s.players.online : [];
    if (!list.length) { box.appendChild(el('div', 'players-empty', t('empty.players'))); return; }
    for (const p of list) box.appendChild(playerRow(p));
  }

  function kvRows(box, items, mono) {
    box.textContent = '';
    for (const [label, value, monoValue] of items) {
      if (value == null) continue;
      box.appendChild(el('dt', null, label));
      box.appendChild(el('dd', mono || monoValue ? 'mono' : null, String(value)));
    }
  }

  function renderSide() {
    const s = state.status;
    setText('side-count', s && s.players ? String(s.players.count != null ? s.players.count : 0) : '—');
    renderPlayers($('side-players'));
    const di = dayInfo();
    setText('side-day', di && di.day != null ? t('k.day') + ' ' + di.day : '—');
    setText('side-daysub', di && di.sub ? di.sub : '—');
    const f = di ? di.f : null;
    $('ring-arc').setAttribute('stroke-dashoffset', String(f != null ? RING - RING * f : RING));
    const dot = $('ring-dot');
    dot.toggleAttribute('hidden', f == null);
    if (f != null) {
      const a = f * 2 * Math.PI - Math.PI / 2;
      dot.setAttribute('cx', (30 + 24 * Math.cos(a)).toFixed(2));
      dot.setAttribute('cy', (30 + 24 * Math.sin(a)).toFixed(2));
    }
    const w = s && s.world ? s.world : {};
    kvRows($('side-kv'), [
      [t('k.seed'), w.seed != null && w.seed !== '' ? w.seed : null, true],
      [t('k.bosses'), w.bosses_defeated != null && w.bosses_total != null ? w.bosses_defeated + ' / ' + w.bosses_total : null],
      [t('k.built'), num(w.built_pieces) != null ? fmtInt(w.built_pieces) : null],
      [t('k.raids'), w.raids === true ? t('on') : w.raids === false ? t('off') : null]
    ]);
  }

  let chronOpen = false;

  function healthCell(label, dot, value, sub) {
    const cell = el('div', 'hcell');
    const head = el('div', 'hcell-head');
    const d = el('span', 'cell-dot');
    d.setAttribute('data-state', dot);
    head.appendChild(d);
    head.appendChild(el('span', null, label));
    cell.appendChild(head);
    cell.appendChild(el('div', 'hcell-val', value));
    const subNode = el('div', 'hcell-sub', sub);
    subNode.title = sub;
    cell.appendChild(subNode);
    return cell;
  }

  function renderServer() {
    const info = state.info || {};
    const s = state.status;
    setText('srv-addr', info.host ? info.host + ':' + info.port : '');
    const health = $('srv-health');
    health.textContent = '';
    const srv = s && s.server ? s.server : null;
    let srvSub = '';
    if (srv && srv.online === true) {
      const p = s.players || {};
      srvSub = (p.count != null ? p.count : 0) + '/' + (srv && srv.max_players != null ? srv.max_players : '?') +
        (srv && srv.version != null ? ' · ' + srv.version : '');
      const fps = s.perf ? num(s.perf.fps) : null;
      if (fps) srvSub += ' · ' + Math.round(fps) + ' fps';
    }
    const online = !!(srv && srv.online === true);
    health.appendChild(healthCell(t('h.server'), !s ? 'grey' : online ? 'plain' : 'red', !s ? '—' : t(online ? 'h.online' : 'h.offline'), srvSub));
    const match = buildMatch();
    health.appendChild(healthCell(t('h.game'), match === 'mismatch' ? 'amber' : match === 'match' ? 'plain' : 'grey', $('st-game').textContent,
      t(match === 'mismatch' ? 'status.mismatch' : match === 'match' ? 'status.match' : 'status.unknown')));
    const n = state.manifest ? clientMods(state.manifest) : null;
    const at = state.lastSync;
    health.appendChild(healthCell(t('h.profile'), state.phase === 'error' ? 'red' : state.phase === 'sync' ? 'amber' : n != null ? 'plain' : 'grey',
      n != null ? n + ' ' + modsWord(n) : '—', at ? t('ledger.done', { ago: ago(at) }) : ''));
    const upd = info.update || '';
    health.appendChild(healthCell(t('h.launcher'), upd ? 'amber' : info.version ? 'plain' : 'grey', info.version ? 'v' + info.version : '—',
      upd ? t('h.update', { v: upd }) : t('h.latest')));

    renderPlayers($('srv-players'));
    const di = dayInfo();
    const w = s && s.world && typeof s.world === 'object' ? s.world : null;
    const saved = s && s.save && s.save.last_at != null ? ago(tsMs(s.save.last_at)) : '—';
    kvRows($('srv-world'), w ? [
      [t('k.day'), di && di.day != null ? di.day + (di.sub ? ' · ' + di.sub : '') : '—'],
      [t('k.seed'), w.seed != null && w.seed !== '' ? w.seed : null, true],
      [t('k.bosses'), w.bosses_defeated != null && w.bosses_total != null ? w.bosses_defeated + ' / ' + w.bosses_total : '—'],
      [t('k.built'), num(w.built_pieces) != null ? fmtInt(w.built_pieces) : '—'],
      [t('k.raids'), t(w.raids === false ? 'off' : 'on')],
      [t('k.saved'), saved]
    ] : []);

    const log = state.manifest && Array.isArray(state.manifest.changelog) ? state.manifest.changelog.slice(0, 12) : [];
    setText('srv-chron-count', String(log.length));
    const toggle = $('srv-chron-toggle');
    toggle.disabled = log.length === 0;
    if (!log.length) chronOpen = false;
    toggle.setAttribute('aria-expanded', chronOpen ? 'true' : 'false');
    const list = $('srv-chron');
    list.hidden = !chronOpen;
    list.textContent = '';
    const en = state.lang === 'en';
    for (const e of log) {
      const li = el('li');
      li.appendChild(el('span', 'chron-date mono', e.date || ''));
      const body = el('div', 'chron-body');
      body.appendChild(el('b', null, (en && e.title_en) || e.title || ''));
      const text = (en && e.text_en) || e.text || '';
      if (text) body.appendChild(el('p', null, text));
      li.appendChild(body);
      list.appendChild(li);
    }
  }

  function toggleChronicle() {
    chronOpen = !chronOpen;
    renderServer();
  }

  function renderSun() {
    const di = dayInfo();
    if (!di || di.f == null) return;
    const f = di.f;
    const night = f < 0.2 || f > 0.8;
    const warm = f < 0.33 || f > 0.66;
    const x = 20 + (f < 0.25 ? 0 : f > 0.75 ? 100 : (f - 0.25) * 200);
    const y = night ? 90 : 60 - Math.sin((f - 0.25) * 2 * Math.PI) * 50;
    const root = document.documentElement.style;
    root.setProperty('--sun-x', x.toFixed(1) + '%');
    root.setProperty('--sun-y', y.toFixed(1) + '%');
    root.setProperty('--sun-c', night ? '143, 209, 245' : warm ? '226, 169, 63' : '255, 236, 200');
    root.setProperty('--sun-a', String(night ? 0.08 : warm ? 0.16 : 0.12));
    root.setProperty('--map-a', String(night ? 0.18 : 0.3));
  }

  // ---- live map

  const MAP_SLOW_MS = 20000;
  let mapSlow = false;

  function mapPageURL() {
    const info = state.info || {};
    const base = state.lang === 'en' && info.map_url_en ? info.map_url_en : info.map_url || '';
    return base ? base + state.mapPage : '';
  }

  function ensureMap() {
    if (!state.mapSrc && state.info && state.info.map_url) loadMap(mapPageURL());
  }

  function loadMap(url) {
    if (!url) return;
    state.mapSrc = url;
    mapSlow = false;
    $('map-loading').hidden = false;
    renderMapLoading();
    clearTimeout(state.mapTimer);
    state.mapTimer = setTimeout(() => { mapSlow = true; renderMapLoading(); }, MAP_SLOW_MS);
    $('map-frame').src = url;
  }

  function renderMapLoading() {
    setText('map-loading-text', t(mapSlow ? 'map.slow' : 'map.loading'));
    $('map-loading').classList.toggle('slow', mapSlow);
  }

  function onMapLoad() {
    const src = $('map-frame').getAttribute('src');
    if (!src || src === 'about:blank' || !state.mapSrc) return;
    clearTimeout(state.mapTimer);
    $('map-loading').hidden = true;
    focusMap();
  }

  function reloadMap() {
    if (!state.mapSrc) { ensureMap(); return; }
    const url = state.mapSrc.replace(/([?&])r=\d+&?/, '$1').replace(/[?&]$/, '');
    loadMap(url + (url.includes('?') ? '&' : '?') + 'r=' + Date.now());
  }

  function setMapPage(page) {
    state.mapPage = page;
    renderMap();
    if (state.mapSrc || state.view === 'map') loadMap(mapPageURL());
  }

  function focusMap() {
    if (state.view === 'map' && state.mapSrc) $('map-frame').focus({ preventScroll: true });
  }

  const MAP_KEYS = ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', ' '];

  function forwardKey(e) {
    if (state.view !== 'map' || !state.mapSrc || state.term.open || typing(e.target)) return;
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    let origin;
    try { origin = new URL(state.mapSrc).origin; } catch (err) { return; }
    if (!origin || origin === 'null') return;
    const frame = $('map-frame').contentWindow;
    if (frame) frame.postMessage({ tavrin: 'key', type: e.type, key: e.key, code: e.code, shiftKey: e.shiftKey }, origin);
    if (e.type === 'keydown' && MAP_KEYS.includes(e.key) && !(e.target && e.target.closest && e.target.closest('button'))) e.preventDefault();
  }

  function renderMap() {
    const s = state.status;
    const di = dayInfo();
    const day = $('map-day');
    day.hidden = !(di && di.day != null);
    if (!day.hidden) day.textContent = t('map.day', { n: di.day });
    const players = $('map-players');
    players.hidden = !s;
    if (s) players.textContent = t('map.players', { n: s.players && s.players.count != null ? s.players.count : 0 });
    $('map-offline').hidden = !(s && s.server && s.server.online === false);
    for (const b of document.querySelectorAll('[data-map-page]')) {
      b.setAttribute('aria-pressed', b.getAttribute('data-map-page') === state.mapPage ? 'true' : 'false');
    }
    renderMapLoading();
  }

  async function retryMap() {
    try {
      const s = await api.tavrin_serverStatus();
      if (s && typeof s === 'object') onServer(s);
    } catch (e) { /* keep the last status */ }
    reloadMap();
  }

  // ---- chat

  const CHAT_MAX = 500;

  function loadChat() {
    api.tavrin_chatHistory().then(snap => {
      if (!snap || typeof snap !== 'object') return;
      onChatState(snap);
      addChat(Array.isArray(snap.messages) ? snap.messages : [], true);
    }, e => onChatState({ connected: false, error: String(e && e.message || e) }));
  }

  function chatKey(m) {
    return m.seq != null ? 'seq:' + m.seq : [m.ts, m.name, m.text].join('|');
  }

  function addChat(list, initial) {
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

  function renderChatBadge() {
    const badge = $('chat-badge');
    const n = state.chatUnread;
    badge.hidden = n <= 0;
    badge.textContent = n > 9 ? '9+' : String(n);
  }

  function chatAtBottom() {
    const box = $('chat-list');
    return box.scrollHeight - box.scrollTop - box.clientHeight <= 32;
  }

  function scrollChatToBottom() {
    const box = $('chat-list');
    box.scrollTop = box.scrollHeight;
    $('chat-new').hidden = true;
  }

  function onChatState(p) {
    state.chatConn = { connected: p.connected === true, error: p.error != null ? String(p.error) : '' };
    renderChatState();
  }

  function renderChatState() {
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

  // ---------------------------------------------------------------------------
  // Modpack view
  // ---------------------------------------------------------------------------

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

  function thunderstoreURL(name) {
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

  function renderModpack() {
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
  function loadDocs() {
    if (docsAsked) return;
    docsAsked = api.tavrin_modDocs().then(d => {
      if (d && typeof d === 'object' && !Array.isArray(d)) {
        state.docs = d;
        renderModpack();
      }
    }, () => {}).finally(() => { docsAsked = null; });
  }

  // ---------------------------------------------------------------------------
  // Settings and help views
  // ---------------------------------------------------------------------------

  const SWITCHES = ['autoplay', 'close', 'autostart', 'autoupdate'];
  const ASK_MS = 4000;

  function fillSettings() {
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

  function renderCacheSize() {
    setText('set-cache-size', fmtMb(state.cacheMb));
  }

  // Whether the launcher runs on Windows; a state without the system (an older launcher) counts as Windows.
  function onWindows() {
    const os = state.info && state.info.os;
    return typeof os !== 'string' || os === '' || os === 'windows';
  }

  function renderHelp() {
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

  function renderCharacters() {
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

  function renderReinstall() {
    const e = state.estimate;
    let sub = t('settings.reinstall.sub');
    if (e && e.count > 0) sub += ' · ' + t('welcome.size', { n: e.count, gb: fixed((Number(e.bytes) || 0) / GiB, 1) });
    setText('set-reinstall-sub', sub);
    const btn = $('btn-reinstall');
    btn.textContent = t(btn.asking ? 'reinstall.confirm' : 'btn.reinstall');
  }

  function renderRollback() {
    const info = state.info || {};
    $('row-rollback').hidden = info.can_rollback !== true;
    setText('set-rollback-sub', info.previous_build ? t('settings.rollback.sub.v', { v: info.previous_build }) : t('settings.rollback.sub'));
    const btn = $('btn-rollback');
    btn.textContent = t(btn.asking ? 'rollback.confirm' : 'btn.rollback');
  }

  function loadBackups() {
    api.tavrin_configBackups().then(list => {
      const has = Array.isArray(list) && list.length > 0;
      $('btn-restore').hidden = !has;
      $('btn-restore').title = has ? String(list[0]) : '';
    }, () => {});
  }

  // What a failed action's toast says: a refusal because a sync runs in the page's language, any other
  // failure in the native side's words, or the fallback when there are none.
  function failureText(r, fallbackKey) {
    if (r && r.code === 'syncing') return t('err.syncing');
    return (r && r.error) || t(fallbackKey);
  }

  async function guarded(call, fallbackKey) {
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
  function openTarget(target) {
    return guarded(() => api.tavrin_open(target), 'err.launch');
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

  // The reinstall's own sync runs once it answers; when none of its events has arrived yet, the page
  // enters the sync phase itself, so that Play is off from the start.
  async function reinstall() {
    const seen = syncEvents;
    reinstallAsked = true;
    const r = await guarded(() => api.tavrin_reinstall(), 'err.install');
    reinstallAsked = false;
    if (!r) return;
    toast(t('reinstall.started'));
    if (syncEvents === seen) beginSync(true);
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

  function attachViews() {
    $('srv-chron-toggle').addEventListener('click', toggleChronicle);
    $('map-frame').addEventListener('load', onMapLoad);
    $('btn-map-reload').addEventListener('click', reloadMap);
    $('btn-map-retry').addEventListener('click', retryMap);
    $('btn-map-browser').addEventListener('click', () => { if (state.info && state.info.map_url) api.tavrin_openURL(state.info.map_url); });
    for (const b of document.querySelectorAll('[data-map-page]')) b.addEventListener('click', () => setMapPage(b.getAttribute('data-map-page')));
    $('chat-list').addEventListener('scroll', () => { if (chatAtBottom()) $('chat-new').hidden = true; }, { passive: true });
    $('chat-new').addEventListener('click', scrollChatToBottom);
    $('btn-empty-verify').addEventListener('click', verifyFiles);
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
    $('help-body').addEventListener('click', e => {
      const link = e.target.closest && e.target.closest('.licenses-link');
      if (!link) return;
      e.preventDefault();
      toggleLicenses(link);
    });
  }

  // ---------------------------------------------------------------------------
  // Handlers
  // ---------------------------------------------------------------------------

  function onKeyDown(e) {
    if (e.key === 'Tab' && state.term.open && $('term').contains(e.target)) {
      termTab(e);
      return;
    }
    if (e.code === 'Backquote' && !typing(e.target) && !e.ctrlKey && !e.altKey && !e.metaKey) {
      e.preventDefault();
      setTerm(!state.term.open);
      return;
    }
    if (e.key === 'Escape' && state.term.open) {
      setTerm(false);
      return;
    }
    if (e.key === 'Enter' && state.phase === 'ready') {
      const target = e.target;
      const inPw = target === $('pw');
      const free = state.view === 'play' && !typing(target) && !(target && target.closest && target.closest('button, a[href], #term'));
      if (inPw || free) {
        e.preventDefault();
        play(false);
        return;
      }
    }
    forwardKey(e);
  }

  function attach() {
    for (const b of document.querySelectorAll('.rail-btn')) b.addEventListener('click', () => setView(b.getAttribute('data-view')));
    $('lang').addEventListener('click', () => setLang(state.lang === 'ru' ? 'en' : 'ru'));
    $('btn-term').addEventListener('click', () => setTerm(!state.term.open));
    $('btn-term-close').addEventListener('click', () => setTerm(false));
    $('btn-term-copy').addEventListener('click', termCopy);
    $('btn-term-clear').addEventListener('click', termClear);
    $('btn-term-logs').addEventListener('click', () => openTarget('logs'));
    $('term-handle').addEventListener('pointerdown', termResizeStart);
    $('term-handle').addEventListener('keydown', termResizeKey);
    $('term-out').addEventListener('scroll', termOnScroll, { passive: true });
    for (const b of document.querySelectorAll('[data-open]')) b.addEventListener('click', () => openTarget(b.getAttribute('data-open')));
    $('link-site').addEventListener('click', e => { e.preventDefault(); openTarget('site'); });
    document.addEventListener('keydown', onKeyDown);
    document.addEventListener('keyup', forwardKey);
    $('top-update').addEventListener('click', startUpdate);

    $('btn-play').addEventListener('click', () => play(false));
    $('btn-verify').addEventListener('click', verifyFiles);
    $('btn-vanilla').addEventListener('click', () => play(true));
    $('btn-err-diag').addEventListener('click', exportReport);
    $('btn-err-copy').addEventListener('click', copyReport);
    $('btn-setup-copy').addEventListener('click', copySetupLine);
    $('err-toggle').addEventListener('click', () => { errOpen = !errOpen; renderError(); });
    $('btn-changes-hide').addEventListener('click', () => { changesHidden = true; renderChanges(); });
    $('btn-welcome-start').addEventListener('click', () => { $('welcome').hidden = true; sync(false); });
    $('ledger-toggle').addEventListener('click', () => { state.ledgerOpen = !state.ledgerOpen; renderLedger(); });
    $('ledger-journal').addEventListener('click', () => setTerm(true));
    $('pw').addEventListener('input', onPasswordInput);
    $('pw-eye').addEventListener('click', () => { pwShown = !pwShown; renderPwEye(); });
    $('set-lang').addEventListener('change', () => setLang($('set-lang').value));
    attachViews();

    setInterval(() => {
      if (state.phase !== 'sync' && state.manifest) renderLedger();
    }, LEDGER_TICK_MS);
    setInterval(() => {
      api.tavrin_serverStatus().then(s => { if (s && typeof s === 'object') onServer(s); }, () => {});
    }, STATUS_TICK_MS);
  }

  // ---------------------------------------------------------------------------
  // Start sequence
  // ---------------------------------------------------------------------------

  async function start() {
    attach();
    if (!native && !mock) {
      applyI18n();
      setView('play');
      onError({ code: 'no_bridge', message: 'the launcher bridge is missing' });
      return;
    }
    let info = null;
    try { info = await api.tavrin_getState(); } catch (e) { info = null; }
    if (!info || typeof info !== 'object') info = {};
    if (!info.settings || typeof info.settings !== 'object') info.settings = {};
    state.info = info;
    state.lang = info.settings.lang === 'en' ? 'en' : 'ru';
    state.cacheMb = Number(info.cache_mb) || 0;

    fillSettings();
    renderUpdate();
    if (info.password_set === true) $('pw').value = typeof info.password === 'string' ? info.password : '';
    const host = hostOf(info.site);
    setText('link-site', host);

    applyI18n();
    setView('play');

    let wasOpen = false;
    let height = null;
    try {
      wasOpen = localStorage.getItem('tavrin.term') === '1';
      height = localStorage.getItem('tavrin.termh');
    } catch (e) { /* storage unavailable */ }
    if (height && TERM_HEIGHT.test(height)) setTermHeight(parseFloat(height), false);
    try {
      const lines = await api.tavrin_getLog();
      if (Array.isArray(lines)) for (const line of lines) if (line && typeof line === 'object') onLog(line);
    } catch (e) { /* the terminal stays empty */ }
    if (wasOpen) setTerm(true);

    if (info.first_run === true && info.verify_on_boot !== true) showWelcome();
    else sync(info.verify_on_boot === true);

    // What the site answers slowly comes after the sync has started, each on its own: none waits for
    // another.
    api.tavrin_serverStatus().then(s => { if (s && typeof s === 'object') onServer(s); }, () => {}).then(() => {
      statusAsked = true;
      if (!state.status) renderServerChip();  // the chip falls back to "unknown"
    });
    loadDocs();
    loadChat();
    askEstimate();
    loadBackups();
  }

  function hostOf(url) {
    try { return new URL(url).hostname; } catch (e) { return ''; }
  }

  if (mock) {
    window.__tavrin_page = {
      I18N, state, mock, t, modsWord, pad2, tsMs, fmtClock, fixed, fmtMb, fmtBytes, fmtPair, ago, clientMods,
      termPush, setLang, setView, sync, play, dayInfo, thunderstoreURL, addChat, onServer
    };
  }

  start();
})();
