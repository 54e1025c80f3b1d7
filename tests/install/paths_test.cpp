#include "install/paths.hpp"

#include <gtest/gtest.h>

namespace tavrin::install {
namespace {

// Names that Windows reads otherwise than they are written are refused on every system, so an archive
// installs the same everywhere or nowhere.
TEST(SafeRelative, RefusesNamesThatWindowsReadsOtherwise) {
  struct Case {
    const char* rel;
    const char* want;  // null: refused
  };
  const Case cases[] = {
      {"plugins/A-B/x.dll", "plugins/A-B/x.dll"},
      {"plugins/./A-B//x.dll", "plugins/A-B/x.dll"},
      {"plugins/console/connect.dll", "plugins/console/connect.dll"},
      {"plugins/COM10.dll", "plugins/COM10.dll"},
      {"plugins/.hidden", "plugins/.hidden"},
      {"plugins/x.dll:evil", nullptr},  // an alternate data stream of x.dll
      {"plugins/a:b/x.dll", nullptr},
      {"plugins/CON", nullptr},
      {"plugins/nul.txt", nullptr},
      {"plugins/Aux.tar.gz", nullptr},
      {"plugins/con.fig.d/x.dll", nullptr},
      {"plugins/com1.dll", nullptr},
      {"plugins/LPT9/x.dll", nullptr},
      {"plugins/prn .cfg", nullptr},
      {"plugins/com\u00b9.dll", nullptr},
      {"plugins/x.dll.", nullptr},
      {"plugins/x.dll ", nullptr},
      {"plugins/folder./x.dll", nullptr},
      {"plugins/folder /x.dll", nullptr},
      {"plugins/...", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    auto got = safeRelative(c.rel);
    if (c.want) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().Message(), std::string("unsafe path in archive: ") + c.rel);
    }
  }
}

}  // namespace
}  // namespace tavrin::install
