/*
 * Builds in memory what the sample site offers for download: two versions of a modpack, the zip
 * archives they name and the mod documents. BuildPack assembles one manifest per version from the
 * helpers above it. Its publish step zips each package, stores it by url and writes the url and
 * hash back into the manifest, so a manifest and its archives agree. A package that is the same in
 * both versions shares one archive. Urls stay relative until OnSite puts a base address before
 * them, while NextMinor works on a version string alone.
 */
#include "pack.hpp"

#include <random>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "site.hpp"
#include "support/steam_sandbox.hpp"
#include "support/zip_fixture.hpp"

namespace tavrin::sample {

namespace {

using testing::ZipEntry;

// Bytes that stand in for a compiled assembly: a PE header's first letters and noise, the same at every start.
std::string assembly(const std::string& name, std::size_t size) {
  // The name serves only as the seed, so another name gives other bytes. "Jotunn 2.20.1" and
  // "Jotunn 2.20.2" therefore stand for two different builds of one file. The standard fixes the
  // output of both seed_seq and mt19937, so the bytes don't depend on the standard library in use.
  std::seed_seq seed(name.begin(), name.end());
  std::mt19937 rng(seed);
  // The two letters count towards size, so 90 * 1024 gives exactly 92160 bytes. A size below 2
  // would still give both letters.
  std::string out = "MZ";
  out.reserve(size);
  while (out.size() < size) out += static_cast<char>(rng() & 0xff);
  return out;
}

// The repository's package metadata at an archive's top level, which the launcher skips.
std::vector<ZipEntry> metadata(const std::string& name, const std::string& version) {
  // Drops the author: "ValheimModding-Jotunn" becomes "Jotunn". Only the first dash counts.
  // Without a dash, npos + 1 wraps to 0 and the whole name is kept.
  const std::string base = name.substr(name.find('-') + 1);
  // The JSON is put together by hand with no escaping, so names and versions must not contain
  // quotes or backslashes. The icon is just the PNG signature, with no image behind it.
  return {{"manifest.json", "{\n  \"name\": \"" + base + "\",\n  \"version_number\": \"" + version +
                                "\",\n  \"website_url\": \"\",\n  \"description\": \"\",\n  \"dependencies\": []\n}\n"},
          {"README.md", "# " + base + "\n"},
          {"icon.png", "\x89PNG\r\n\x1a\n"},
          {"CHANGELOG.md", "## " + version + "\n- fixes\n"}};
}

// A package's manifest entry together with the files for its archive. The files are empty for a
// server-only package, which gets no archive.
struct Mod {
  manifest::Package pkg;
  std::vector<ZipEntry> files;
};

// Puts the metadata files before the package's own. The name and version are written into those
// files here, so changing pkg.Version afterwards leaves the archive contents stale unless they are
// built again, as BuildPack does for Jotunn.
Mod mod(manifest::Package pkg, std::vector<ZipEntry> files) {
  // Must come before the return, which moves pkg away.
  auto meta = metadata(pkg.Name, pkg.Version);
  files.insert(files.begin(), meta.begin(), meta.end());
  return {std::move(pkg), std::move(files)};
}

// The mods of the current version, in install order, each in the layout its real package uses.
std::vector<Mod> currentMods() {
  // BuildPack relies on positions in this list: Jotunn must stay first, and the last three must
  // stay the two optional packages and the server-only one. Adding a package at either end means
  // adjusting the index and the offset used there.
  std::vector<Mod> mods;
  // plugins/ folder
  mods.push_back(mod({.Name = "ValheimModding-Jotunn", .Version = "2.20.1", .Side = "both",
                      .Title = "Jotunn", .Summary = "Библиотека, на которой держатся остальные моды.", .Category = "Основа",
                      .TitleEn = "Jotunn", .SummaryEn = "The library the other mods are built on.", .CategoryEn = "Core"},
                     {{"plugins/Jotunn.dll", assembly("Jotunn 2.20.1", 90 * 1024)},
                      {"plugins/Jotunn.xml", "<doc><assembly><name>Jotunn</name></assembly></doc>\n"}}));
  // patchers/ and monomod/ folders
  mods.push_back(mod({.Name = "ValheimModding-HookGenPatcher", .Version = "0.0.4", .Side = "both",
                      .Title = "HookGenPatcher", .Summary = "Создаёт хуки MonoMod для модов при запуске.", .Category = "Основа",
                      .TitleEn = "HookGenPatcher", .SummaryEn = "Generates MonoMod hooks for the mods at start.", .CategoryEn = "Core"},
                     {{"patchers/HookGenPatcher.dll", assembly("HookGenPatcher", 24 * 1024)},
                      {"monomod/MMHOOK_assembly_valheim.dll", assembly("MMHOOK", 40 * 1024)}}));
  // files at the archive's top level
  mods.push_back(mod({.Name = "Advize-PlantEverything", .Version = "1.18.2", .Side = "both",
                      .Title = "Plant Everything", .Summary = "Сажайте кусты, грибы и деревья где угодно.", .Category = "Мир",
                      .TitleEn = "Plant Everything", .SummaryEn = "Plant bushes, mushrooms and trees anywhere.", .CategoryEn = "World"},
                     {{"PlantEverything.dll", assembly("PlantEverything", 48 * 1024)}}));
  // a nested BepInEx/plugins/<folder> tree
  mods.push_back(mod({.Name = "shudnal-Seasons", .Version = "1.4.6", .Side = "both",
                      .Title = "Времена года", .Summary = "Весна, лето, осень и зима меняют мир и погоду.", .Category = "Мир",
                      .TitleEn = "Seasons", .SummaryEn = "Spring, summer, autumn and winter change the world and its weather.",
                      .CategoryEn = "World"},
                     {{"BepInEx/plugins/Seasons/Seasons.dll", assembly("Seasons", 70 * 1024)},
                      {"BepInEx/plugins/Seasons/Textures/Winter/grass.png", assembly("winter grass", 12 * 1024)},
                      {"BepInEx/config/shudnal.Seasons.cfg", "[Seasons]\nDaysInSeason = 10\n"}}));
  // a leading Author-Name folder before plugins/
  mods.push_back(mod({.Name = "Azumatt-AzuCraftyBoxes", .Version = "1.5.4", .Side = "client",
                      .Title = "Crafty Boxes", .Summary = "Верстак берёт материалы из ближних сундуков.", .Category = "Крафт и хранение",
                      .TitleEn = "Crafty Boxes", .SummaryEn = "Crafting stations take materials from nearby chests.",
                      .CategoryEn = "Crafting & storage"},
                     {{"Azumatt-AzuCraftyBoxes/plugins/AzuCraftyBoxes.dll", assembly("AzuCraftyBoxes", 36 * 1024)}}));
  // plugins with assets beside, and its own config file
  mods.push_back(mod({.Name = "RandyKnapp-EpicLoot", .Version = "0.10.3", .Side = "both",
                      .Title = "Epic Loot", .Summary = "Редкие и легендарные предметы с магическими свойствами.", .Category = "Бой",
                      .TitleEn = "Epic Loot", .SummaryEn = "Rare and legendary items with magic effects.", .CategoryEn = "Combat"},
                     {{"plugins/EpicLoot.dll", assembly("EpicLoot", 120 * 1024)},
                      {"plugins/EpicLoot/translations.json", "{\"mod_epicloot_legendary\": \"Legendary\"}\n"},
                      {"plugins/EpicLoot/loottables.json", "{\"LootTables\": []}\n"},
                      {"config/randyknapp.mods.epicloot.cfg", "[Balance]\nItemsToMaterialsDropRatio = 0.3\n"}}));
  // Like Plant Everything, this one has its library at the archive's top level, next to the
  // metadata files.
  mods.push_back(mod({.Name = "Smoothbrain-TargetPortal", .Version = "1.1.20", .Side = "both",
                      .Title = "Порталы с картой", .Summary = "Порталы выбирают цель на карте.", .Category = "Мир",
                      .TitleEn = "Target Portal", .SummaryEn = "Portals pick their target on the map.", .CategoryEn = "World"},
                     {{"TargetPortal.dll", assembly("TargetPortal", 30 * 1024)}}));
  // Present in the current version only. BuildPack removes it from the next one by this exact
  // name, so an update has a package to take away.
  mods.push_back(mod({.Name = "MSchmoecker-VNEI", .Version = "0.14.1", .Side = "client",
                      .Title = "VNEI", .Summary = "Справочник всех предметов и рецептов.", .Category = "Интерфейс",
                      .TitleEn = "VNEI", .SummaryEn = "A browser of every item and recipe.", .CategoryEn = "Interface"},
                     {{"plugins/VNEI.dll", assembly("VNEI", 52 * 1024)}}));
  mods.push_back(mod({.Name = "Azumatt-Minimal_UI", .Version = "1.0.9", .Side = "client",
                      .Title = "Минимальный интерфейс", .Summary = "Аккуратный интерфейс без лишнего.", .Category = "Интерфейс",
                      .TitleEn = "Minimal UI", .SummaryEn = "A tidy interface without clutter.", .CategoryEn = "Interface"},
                     {{"plugins/Minimal_UI.dll", assembly("Minimal_UI", 28 * 1024)}}));
  // The library sits in a folder named after the mod, with no plugins/ above it, a layout that
  // none of the other packages here uses.
  mods.push_back(mod({.Name = "shudnal-ExtraSlots", .Version = "1.0.20", .Side = "both",
                      .Title = "Доп. слоты", .Summary = "Слоты для снаряжения и быстрых предметов.", .Category = "Интерфейс",
                      .TitleEn = "Extra Slots", .SummaryEn = "Slots for equipment and quick items.", .CategoryEn = "Interface"},
                     {{"ExtraSlots/ExtraSlots.dll", assembly("ExtraSlots", 44 * 1024)}}));
  // optional packages: the player opts in
  mods.push_back(mod({.Name = "Goldenrevolver-Quick_Stack_Store_Sort_Trash_Restock", .Version = "1.4.6", .Side = "client",
                      .Title = "Быстрая раскладка", .Summary = "Раскладывает добычу по сундукам одной кнопкой.",
                      .Category = "Крафт и хранение", .Optional = true, .TitleEn = "Quick Stack",
                      .SummaryEn = "Stores your loot in the matching chests with one key.", .CategoryEn = "Crafting & storage"},
                     {{"plugins/QuickStackStore.dll", assembly("QuickStackStore", 40 * 1024)}}));
  mods.push_back(mod({.Name = "Azumatt-FirstPersonMode", .Version = "1.3.2", .Side = "client",
                      .Title = "Вид от первого лица", .Summary = "Камера от первого лица по клавише.", .Category = "Интерфейс",
                      .Optional = true, .TitleEn = "First Person Mode", .SummaryEn = "A first-person camera on a key.",
                      .CategoryEn = "Interface"},
                     {{"plugins/FirstPersonMode.dll", assembly("FirstPersonMode", 20 * 1024)}}));
  // a server-only package: named, never downloaded
  mods.push_back({{.Name = "Smoothbrain-ServerCharacters", .Version = "1.4.12", .Side = "server",
                   .Title = "Персонажи на сервере", .Summary = "Сервер хранит персонажей игроков.", .Category = "Сервер",
                   .TitleEn = "Server Characters", .SummaryEn = "The server keeps the players' characters.", .CategoryEn = "Server"},
                  {}});
  return mods;
}

// The loader pack as BepInExPack_Valheim lays it out: 5.4.2333 with Doorstop 4 (its version file, its
// Linux library at the root, "[General]"), 5.4.2202 with Doorstop 3 (its Linux library in
// "doorstop_libs", "[UnityDoorstop]", no version file).
std::vector<ZipEntry> loader(int doorstop) {
  // The pack's own files all go below this folder, while the metadata stays at the archive's top
  // level.
  const std::string p = "BepInExPack_Valheim/";
  // Only 3 selects the older layout, here and below; any other number gives the newer one.
  auto files = metadata("denikson-BepInExPack_Valheim", doorstop == 3 ? "5.4.2202" : "5.4.2333");
  // These files are the same in both layouts, byte for byte, because the noise depends only on the
  // name and size. The two loader archives differ in their metadata and in the Doorstop files
  // added below.
  std::vector<ZipEntry> pack = {
      {p + "BepInEx/core/BepInEx.Preloader.dll", assembly("BepInEx.Preloader", 44 * 1024)},
      {p + "BepInEx/core/BepInEx.dll", assembly("BepInEx", 110 * 1024)},
      {p + "BepInEx/core/0Harmony.dll", assembly("0Harmony", 200 * 1024)},
      {p + "BepInEx/core/Mono.Cecil.dll", assembly("Mono.Cecil", 150 * 1024)},
      {p + "BepInEx/config/BepInEx.cfg", "[Logging.Disk]\nEnabled = true\n\n[Preloader.Entrypoint]\nAssembly = UnityEngine.CoreModule.dll\n"},
      {p + "unstripped_corlib/mscorlib.dll", assembly("mscorlib", 180 * 1024)},
  };
  if (doorstop == 3) {
    // The ini keys differ between the generations as well as the section: "targetAssembly" here,
    // "target_assembly" in the other branch.
    pack.insert(pack.end(), {{p + "winhttp.dll", testing::ProxyLibraryBytes(3)},
                             {p + "doorstop_libs/libdoorstop_x64.so", testing::DoorstopLibraryBytes(3)},
                             {p + "doorstop_config.ini", "[UnityDoorstop]\nenabled=true\ntargetAssembly=BepInEx\\core\\BepInEx.Preloader.dll\n"},
                             {p + "changelog.txt", "5.4.2202: BepInEx 5.4.22, Doorstop 3.4.0\n"}});
  } else {
    pack.insert(pack.end(), {{p + "winhttp.dll", assembly("doorstop winhttp", 26 * 1024)},
                             {p + "libdoorstop.so", testing::DoorstopLibraryBytes(4)},
                             {p + ".doorstop_version", "4.3.0.0"},
                             {p + "doorstop_config.ini", "[General]\nenabled = true\ntarget_assembly = BepInEx\\core\\BepInEx.Preloader.dll\n"},
                             {p + "changelog.txt", "5.4.2333: BepInEx 5.4.23.3, Doorstop 4.3.0\n"}});
  }
  files.insert(files.end(), pack.begin(), pack.end());
  return files;
}

// The shared config files, with paths relative to the archive's top level; one lies in a
// subfolder. The Epic Loot ratio is the only difference between the versions, 0.3 against 0.5. The
// Epic Loot and Seasons files have the same names as ones inside those mods' own archives.
std::vector<ZipEntry> configs(bool next) {
  return {{"Advize.PlantEverything.cfg", "[General]\nEnforceBiomes = false\nResourceReturn = 1\n"},
          {"randyknapp.mods.epicloot.cfg", next ? "[Balance]\nItemsToMaterialsDropRatio = 0.5\n" : "[Balance]\nItemsToMaterialsDropRatio = 0.3\n"},
          {"shudnal.Seasons.cfg", "[Seasons]\nDaysInSeason = 10\nOverrideSeason = false\n"},
          {"Azumatt.AzuCraftyBoxes.cfg", "[General]\nRange = 20\n"},
          {"Smoothbrain/TargetPortal.yml", "portals:\n  hidden: false\n"}};
}

// Newest entry first, so the next version's entry goes in at the front. Its text lists what
// BuildPack and configs change for that version, and has to be edited along with them.
std::vector<manifest::ChangeEntry> changelog(bool next) {
  std::vector<manifest::ChangeEntry> log = {
      {.Date = "2026-10-02", .Title = "Сезоны и порталы", .Text = "Добавлены времена года; порталы выбирают цель на карте.",
       .TitleEn = "Seasons and portals", .TextEn = "Seasons added; portals pick their target on the map."},
      {.Date = "2026-09-14", .Title = "Эпичная добыча", .Text = "Epic Loot 0.10: новые легендарные предметы.",
       .TitleEn = "Epic loot", .TextEn = "Epic Loot 0.10: new legendary items."},
      {.Date = "2026-08-30", .Title = "Новый мир", .Text = "Сервер начал новый мир с сидом TavrinPlus42.",
       .TitleEn = "A new world", .TextEn = "The server started a new world with the seed TavrinPlus42."},
  };
  if (next)
    log.insert(log.begin(), {.Date = "2026-10-13", .Title = "Ночлег и Jotunn 2.20.2",
                             .Text = "Добавлен Sleepover, обновлён Jotunn, VNEI убран; добыча Epic Loot щедрее.",
                             .TitleEn = "Sleepover and Jotunn 2.20.2",
                             .TextEn = "Sleepover added, Jotunn updated, VNEI removed; Epic Loot drops more materials."});
  return log;
}

// The mod documents, keyed by package name, as the site writes them (in Russian).
std::string docs() {
  core::OrderedJson d = core::OrderedJson::object();
  // Adds or overwrites the entry for one package. An empty list of changes is still written, as an
  // empty array, and empty settings as an empty string, so each entry has the same three keys.
  auto doc = [&](const std::string& name, const std::string& text, std::vector<std::string> changes, const std::string& settings) {
    d[name] = {{"text", text}, {"changes", changes}, {"settings", settings}};
  };
  // The names must match the package names in currentMods letter for letter, since they are the
  // keys. Not every package has an entry: HookGenPatcher and VNEI, for example, have none.
  doc("ValheimModding-Jotunn", "Jotunn — общая библиотека: через неё моды добавляют предметы, рецепты и команды.",
      {"Нужна большинству модов сборки"}, "");
  doc("Advize-PlantEverything", "Позволяет сажать ягодные кусты, грибы, тростник и саженцы деревьев в любом биоме.",
      {"Кусты можно сажать у дома", "Саженцы растут вдвое быстрее"}, "EnforceBiomes=false; ResourceReturn=1");
  doc("shudnal-Seasons", "Каждые десять игровых дней меняется время года: зимой озёра замерзают, летом больше урожая.",
      {"Зимой холодно без одежды", "Осенью больше грибов"}, "DaysInSeason=10");
  doc("RandyKnapp-EpicLoot", "Добыча бывает обычной, магической, редкой, эпической и легендарной; у каждого предмета свои чары.",
      {"Зачарование у мистического стола", "Легендарные комплекты"}, "ItemsToMaterialsDropRatio=0.3");
  doc("Smoothbrain-TargetPortal", "Порталы без имени: выберите цель на карте, и портал откроется к ней.", {"Порталы на карте"}, "");
  doc("Azumatt-AzuCraftyBoxes", "Станции крафта берут материалы из сундуков в радиусе 20 метров.", {}, "Range=20");
  doc("Goldenrevolver-Quick_Stack_Store_Sort_Trash_Restock",
      "Одна клавиша раскладывает добычу по сундукам, где такие предметы уже лежат.", {}, "QuickStackKey=P; SortKey=O");
  doc("Smoothbrain-ServerCharacters", "Сервер хранит персонажей: их нельзя перенести с другого сервера.", {}, "");
  return core::Dump(d, 1);
}

// The parts that both versions share; only the version number differs. The loader, mods, configs
// and changelog are left for BuildPack to fill in.
manifest::Manifest skeleton(const std::string& version) {
  manifest::Manifest m;
  m.Schema = 1;
  m.Modpack = {.Name = "Tavrin Plus", .Version = version, .Updated = "2026-10-13"};
  m.Game = {.Version = "0.219.16", .AppID = 892970};
  m.Server = {.Name = "Tavrin Plus", .Host = "127.0.0.1", .Port = 2456};
  return m;
}

}  // namespace

SamplePack BuildPack() {
  SamplePack out;
  // Stores an archive and hands its url and hash back through the last two parameters. The url is
  // the key, so the name must change whenever the contents do: if the same name is published
  // again, the new entries are ignored and the first bytes are kept.
  auto publish = [&](const std::string& fullName, const std::vector<ZipEntry>& entries, std::string& url, std::string& sha) {
    url = "/packages/" + fullName + ".zip";
    auto& a = out.archives[url];
    // An empty path marks an element that the lookup above has just created. The second pass of
    // the loop finds most archives already filled and skips zipping them again.
    if (a.path.empty()) a = {url, testing::ZipBytes(entries), ""};
    a.sha256 = core::Sha256Hex(a.bytes);
    sha = a.sha256;
  };
  // The current version goes first, so an archive that both share is zipped in the first pass and
  // reused in the second. Each pass starts from a new manifest and a new mod list, so the edits
  // for the next version can't reach the current one.
  for (bool next : {false, true}) {
    manifest::Manifest m = skeleton(next ? "1.4.1" : "1.4.0");
    m.Loader = {.Name = "denikson-BepInExPack_Valheim", .Version = "5.4.2333", .Side = "both"};
    publish(m.Loader.FullName(), loader(4), m.Loader.URL, m.Loader.SHA256);
    std::vector<Mod> mods = currentMods();
    // The differences between the versions cover the kinds of change an update meets: a package
    // with a new version, one removed, one added and, further down, changed configs.
    if (next) {
      // Set before the files are rebuilt, because mod() writes this version into the metadata.
      mods[0].pkg.Version = "2.20.2";
      // mod() gets a copy of the package and only its files are taken, so the entry in the list
      // keeps its data. The new archive has no plugins/Jotunn.xml, so an update from 2.20.1 also
      // leaves one file without a successor.
      mods[0].files = mod(mods[0].pkg, {{"plugins/Jotunn.dll", assembly("Jotunn 2.20.2", 92 * 1024)}}).files;
      std::erase_if(mods, [](const Mod& x) { return x.pkg.Name == "MSchmoecker-VNEI"; });
      // Three before the end is the place ahead of the two optional packages and the server-only
      // one. After VNEI is gone, 12 packages remain, so Sleepover lands at index 9, right after
      // Extra Slots, and the total is 13 again.
      mods.insert(mods.end() - 3, mod({.Name = "Azumatt-Sleepover", .Version = "1.0.9", .Side = "client",
                                       .Title = "Ночлег", .Summary = "Спать можно где угодно и когда угодно.", .Category = "Мир",
                                       .TitleEn = "Sleepover", .SummaryEn = "Sleep anywhere, at any time.", .CategoryEn = "World"},
                                      {{"plugins/Sleepover.dll", assembly("Sleepover", 18 * 1024)}}));
    }
    // Must be a reference: publish writes the url and hash into x.pkg, and the copy pushed into
    // the manifest has to be made after that. A server-only package keeps both fields as they were
    // and is still listed.
    for (auto& x : mods) {
      if (x.pkg.Side != "server") publish(x.pkg.FullName(), x.files, x.pkg.URL, x.pkg.SHA256);
      m.Mods.push_back(x.pkg);
    }
    // The version is part of the archive's name, so the two sets become configs-14.zip and
    // configs-15.zip. With one number for both, the next manifest would get the old ratio.
    m.Configs.Version = next ? "15" : "14";
    publish("configs-" + m.Configs.Version, configs(next), m.Configs.URL, m.Configs.SHA256);
    m.Changelog = changelog(next);
    (next ? out.next : out.current) = std::move(m);
  }
  // Published outside the loop, since neither manifest names it. It is returned as a package entry
  // of its own, complete with url and hash.
  out.loaderDoorstop3 = {.Name = "denikson-BepInExPack_Valheim", .Version = "5.4.2202", .Side = "both"};
  publish(out.loaderDoorstop3.FullName(), loader(3), out.loaderDoorstop3.URL, out.loaderDoorstop3.SHA256);
  out.docs = docs();
  return out;
}

// Takes the manifest by value, so the caller's copy keeps its relative urls and can be used again
// with another base.
manifest::Manifest OnSite(manifest::Manifest m, const std::string& base) {
  // An empty url stays empty, so a server-only package doesn't end up pointing at the bare site
  // address. The two parts are joined as they are; the urls made by publish already begin with a
  // slash.
  auto absolute = [&](std::string& url) {
    if (!url.empty()) url = base + url;
  };
  absolute(m.Loader.URL);
  for (auto& p : m.Mods) absolute(p.URL);
  absolute(m.Configs.URL);
  return m;
}

// Raises the second number and sets the third to zero: "1.4.1" gives "1.5.0". Whatever follows the
// second dot is dropped, and "1.4" gives "1.5.0" as well. Without a dot the result has just two
// parts, so "2" becomes "2.1".
std::string NextMinor(const std::string& version) {
  const auto first = version.find('.');
  // When there is no first dot, npos is passed on unchanged; adding 1 would wrap to 0 and search
  // from the start again.
  const auto second = version.find('.', first == std::string::npos ? first : first + 1);
  if (first == std::string::npos) return version + ".1";
  const std::string minor = version.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  auto n = core::ParseInt64(minor);
  // A middle part that isn't a number counts as zero, so "1.x.3" gives "1.1.0". Adding to the
  // number rather than the text carries correctly: "1.9.0" becomes "1.10.0".
  return version.substr(0, first) + "." + std::to_string(n ? *n + 1 : 1) + ".0";
}

}  // namespace tavrin::sample
