// A full disk while the settings are saved; the file size limit stands in for it, which only POSIX
// systems have.

#include "app/settings_test.hpp"
#include "support/file_size_limit.hpp"

namespace tavrin::app {
namespace {

using testing::Sandbox;

TEST_F(SettingsTest, FullDiskKeepsTheSavedFileWhole) {
  auto a = start();
  a->SetPassword("hunter2");
  a->SetSetting("lang", "en");
  const std::string saved = Sandbox::Read(root / "settings.json");
  {
    testing::FileSizeLimit full(16);
    a->SetSetting("autoplay", true);
    a->SetPassword("another password");
  }
  EXPECT_EQ(a->Log().back().Key, "settings_err");
  EXPECT_EQ(Sandbox::Read(root / "settings.json"), saved) << "the file is as it was, not cut";
  EXPECT_FALSE(fs::exists(root / "settings.json.tavrin-tmp"));
  a.reset();
  auto again = start();
  EXPECT_EQ(again->Settings().Password, "hunter2");
  EXPECT_EQ(again->Settings().Lang, "en");
}

}  // namespace
}  // namespace tavrin::app
