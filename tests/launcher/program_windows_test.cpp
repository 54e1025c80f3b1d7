// The Windows program under Wine, started in a sandboxed user's folders: its start sequence runs up to
// the main window, which this build does not have yet, and stops there with a message box, the message
// in its log and exit code 1. Its file carries the icon and the version.

#include <windows.h>

#include <gtest/gtest.h>

#include "core/path.hpp"
#include "core/windows.hpp"
#include "start.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"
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

TEST(Program, StartsUpToTheWindowAndStopsWithAMessage) {
  Sandbox box;
  const fs::path local = box / core::PathFromUtf8("Users/Иван/AppData/Local");
  Child launcher({launcherPath}, {"LOCALAPPDATA=" + core::Utf8FromPath(local)}, box / "launcher.err");
  const std::string text = answerMessageBox();
  EXPECT_EQ(text,
            "Главное окно лаунчера в этой сборке для Windows пока недоступно.\n"
            "The launcher's main window is not available in this Windows build yet.");
  EXPECT_EQ(launcher.Wait(30s), std::optional<int>(1));
  const fs::path data = local / "TavrinPlus";
  EXPECT_TRUE(fs::is_directory(data));
  const std::string log = Sandbox::Read(data / "launcher.log");
  EXPECT_NE(log.find(" start (windows/amd64)"), std::string::npos) << log;
  EXPECT_NE(log.find("The launcher's main window is not available in this Windows build yet."), std::string::npos) << log;
}

TEST(Program, AFailedStartEndsWithItsMessage) {
  Sandbox box;
  box.Write("Local/TavrinPlus", "not a folder");  // a file where the data folder should be
  Child launcher({launcherPath}, {"LOCALAPPDATA=" + core::Utf8FromPath(box / "Local")}, box / "launcher.err");
  EXPECT_EQ(answerMessageBox().rfind("Не удалось подготовить папку лаунчера:\n", 0), 0u);
  EXPECT_EQ(launcher.Wait(30s), std::optional<int>(1));
}

TEST(Program, CarriesItsIconAndVersion) {
  const std::wstring file = core::WideFromUtf8(launcherPath);
  DWORD ignored = 0;
  std::string info(::GetFileVersionInfoSizeW(file.c_str(), &ignored), '\0');
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(::GetFileVersionInfoW(file.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  wchar_t* version = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\ProductVersion", reinterpret_cast<void**>(&version), &length));
  EXPECT_EQ(core::Utf8FromWide(std::wstring_view(version, length > 0 ? length - 1 : 0)), TAVRIN_VERSION);

  HMODULE module = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  EXPECT_NE(::FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON), nullptr);
  ::FreeLibrary(module);
}

}  // namespace
}  // namespace tavrin::launcher
