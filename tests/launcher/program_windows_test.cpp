// The Windows program under Wine, started in a sandboxed user's folders. Wine has no WebView2 runtime:
// through the real loader, which the program carries and writes beside the engine's data, the program
// finds none and tells the player where to get it. Its file carries the icon, the manifest and the
// version.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <set>

#include "core/files.hpp"
#include "core/path.hpp"
#include "core/sha256.hpp"
#include "core/windows.hpp"
#include "start.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "support/system.hpp"
#include "support/wait.hpp"

namespace tavrin::launcher {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::Sandbox;

const std::string launcherPath = testing::BuiltProgram(LAUNCHER_BIN);

// The text of the message box the program shows, once it shows one; the box is then answered with OK.
std::string answerMessageBox() {
  HWND dialog = nullptr;
  if (!testing::WaitUntil([&] { return (dialog = ::FindWindowW(L"#32770", L"Tavrin Plus")) != nullptr; }, 60s)) return "";
  wchar_t shown[1024] = {};
  ::GetDlgItemTextW(dialog, 0xFFFF, shown, 1024);  // the text's static control
  ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  return core::Utf8FromWide(shown);
}

// What the system's handler was asked to open: each run of the helper leaves one record in `dir`.
std::set<std::string> opened(const fs::path& dir, size_t count) {
  std::set<std::string> targets;
  testing::WaitUntil([&] {
    targets.clear();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string record = Sandbox::Read(entry.path());
      // argv, NUL-separated: the helper, then the target.
      const auto first = record.find('\0');
      if (first == std::string::npos) continue;
      const auto second = record.find('\0', first + 1);
      if (second != std::string::npos) targets.insert(record.substr(first + 1, second - first - 1));
    }
    return targets.size() >= count;
  }, 60s);
  return targets;
}

TEST(Program, WithoutTheWebViewRuntimeTellsWhereToGetItAndOpensTheSiteAndTheDownloadPage) {
  Sandbox box;
  const fs::path local = box / core::PathFromUtf8("Users/Иван/AppData/Local");
  const fs::path records = box / "opened";
  fs::create_directories(records);
  testing::OpenHandlerStandIn opener{core::PathFromUtf8(testing::BuiltProgram(TAVRIN_APP_HELPER)), box / "bin"};
  // A stale loader of the same name is put right before it is used.
  const fs::path engine = local / "TavrinPlus" / "webview2";
  const std::string carried = Sandbox::Read(core::PathFromUtf8(TAVRIN_WEBVIEW2_LOADER));
  ASSERT_FALSE(carried.empty());
  const fs::path loader = engine / core::PathFromUtf8("WebView2Loader-" + core::Sha256Hex(carried).substr(0, 16) + ".dll");
  box.Write(loader, "not a library");

  Child launcher({launcherPath},
                 {"LOCALAPPDATA=" + core::Utf8FromPath(local), "TAVRIN_HELPER_RECORD=" + core::Utf8FromPath(records),
                  "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=--remote-debugging-port=9222"},
                 box / "launcher.err");
  EXPECT_EQ(answerMessageBox(),
            "Для лаунчера нужен компонент Microsoft WebView2 (есть в Windows 11 и в Windows 10 с Edge).\n"
            "Сейчас откроется страница загрузки; установите его и запустите лаунчер снова.");
  EXPECT_EQ(opened(records, 2), (std::set<std::string>{"https://tavrin.plus/", "https://developer.microsoft.com/microsoft-edge/webview2/"}));
  EXPECT_EQ(launcher.Wait(30s), std::optional<int>(0));
  EXPECT_EQ(Sandbox::Read(loader), carried);
  const std::string log = Sandbox::Read(local / "TavrinPlus" / "launcher.log");
  EXPECT_NE(log.find(" start (windows/amd64)"), std::string::npos) << log;
  EXPECT_NE(log.find("the WebView2 runtime is not installed"), std::string::npos) << log;
}

TEST(Program, AFailedStartEndsWithItsMessage) {
  Sandbox box;
  box.Write("Local/TavrinPlus", "not a folder");  // a file where the data folder should be
  Child launcher({launcherPath}, {"LOCALAPPDATA=" + core::Utf8FromPath(box / "Local")}, box / "launcher.err");
  EXPECT_EQ(answerMessageBox().rfind("Не удалось подготовить папку лаунчера:\n", 0), 0u);
  EXPECT_EQ(launcher.Wait(30s), std::optional<int>(1));
}

std::string versionValue(const std::string& info, const wchar_t* name) {
  wchar_t* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!::VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) return "<none>";
  return core::Utf8FromWide(std::wstring_view(value, length > 0 ? length - 1 : 0));
}

// The names of the DLLs in a program's import table (those loaded when it starts), read from its file.
std::set<std::string> importedDlls(const std::string& image) {
  auto at = [&]<typename T>(std::size_t offset) {
    T value{};
    if (offset + sizeof(T) <= image.size()) std::memcpy(&value, image.data() + offset, sizeof(T));
    return value;
  };
  const auto dos = at.operator()<IMAGE_DOS_HEADER>(0);
  const auto nt = at.operator()<IMAGE_NT_HEADERS64>(static_cast<std::size_t>(dos.e_lfanew));
  const std::size_t sections = static_cast<std::size_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                               nt.FileHeader.SizeOfOptionalHeader;
  // A relative virtual address as an offset in the file, through the section that holds it.
  auto offsetOf = [&](DWORD rva) -> std::size_t {
    for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
      const auto section = at.operator()<IMAGE_SECTION_HEADER>(sections + i * sizeof(IMAGE_SECTION_HEADER));
      if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData)
        return rva - section.VirtualAddress + section.PointerToRawData;
    }
    return image.size();
  };
  auto nameAt = [&](DWORD rva) {
    const std::size_t offset = offsetOf(rva);
    return offset < image.size() ? std::string(image.c_str() + offset) : std::string();
  };
  std::set<std::string> names;
  const auto entry = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (std::size_t offset = offsetOf(entry.VirtualAddress); offset < image.size();) {
    const DWORD name = at.operator()<IMAGE_IMPORT_DESCRIPTOR>(offset).Name;
    if (name == 0) break;
    std::string dll = nameAt(name);
    std::ranges::transform(dll, dll.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    names.insert(dll);
    offset += sizeof(IMAGE_IMPORT_DESCRIPTOR);
  }
  return names;
}

// Loaded when the program starts, a DLL that is not one of the system's known DLLs would be looked for
// beside the program first: those are loaded at their first call, after the search was limited.
TEST(Program, LoadsTheCryptoDllsOnlyWhenFirstCalled) {
  const std::string image = Sandbox::Read(core::PathFromUtf8(launcherPath));
  const auto loaded = importedDlls(image);
  ASSERT_TRUE(loaded.contains("kernel32.dll")) << "the import table was read";
  // Known DLLs come from the system's own list, never from a folder.
  const std::set<std::string> known = {"advapi32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll",
                                       "ole32.dll",    "shell32.dll", "user32.dll", "ws2_32.dll"};
  for (const auto& dll : loaded) EXPECT_TRUE(known.contains(dll)) << dll << " is loaded at the start";
  // The delay-load descriptors (which GNU ld leaves out of the image's data directory) name them for
  // the first call.
  for (const char* dll : {"bcrypt.dll", "crypt32.dll"}) EXPECT_NE(image.find(dll), std::string::npos) << dll;
}

TEST(Program, CarriesItsIconManifestAndVersion) {
  const std::wstring file = core::WideFromUtf8(launcherPath);
  DWORD ignored = 0;
  std::string info(::GetFileVersionInfoSizeW(file.c_str(), &ignored), '\0');
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(::GetFileVersionInfoW(file.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  EXPECT_EQ(versionValue(info, L"ProductVersion"), TAVRIN_VERSION);
  EXPECT_EQ(versionValue(info, L"FileVersion"), std::string(TAVRIN_VERSION) + ".0");
  EXPECT_EQ(versionValue(info, L"CompanyName"), "Tavrin");
  EXPECT_EQ(versionValue(info, L"FileDescription"), "Tavrin Plus Launcher");
  EXPECT_EQ(versionValue(info, L"ProductName"), "Tavrin Plus Launcher");
  EXPECT_EQ(versionValue(info, L"OriginalFilename"), "TavrinPlusLauncher.exe");

  HMODULE module = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  EXPECT_NE(::FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON), nullptr);
  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(found, nullptr);
  const std::string manifest(static_cast<const char*>(::LockResource(::LoadResource(module, found))), ::SizeofResource(module, found));
  for (const char* part : {R"(level="asInvoker")", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "permonitorv2,system",
                           "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
                           R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")", R"(name="TavrinPlusLauncher")",
                           "<description>Tavrin Plus Valheim launcher</description>"})
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  EXPECT_NE(::FindResourceW(module, L"WEBVIEW2LOADER", RT_RCDATA), nullptr);
  ::FreeLibrary(module);
}

}  // namespace
}  // namespace tavrin::launcher
