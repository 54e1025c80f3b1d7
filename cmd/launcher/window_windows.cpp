// The main window of the Windows build is still to come (its web engine there is WebView2): the start
// sequence runs up to this point and ends with a message. Without a window there is nothing to update
// around either, so this build does not look for a newer one.

#include "window.hpp"

namespace tavrin::launcher {

int RunMainWindow(const StartOptions& /*opts*/, const Mode& /*mode*/, const std::filesystem::path& /*data*/, app::App& a,
                  platform::InstanceLock& /*lock*/, const ShellTiming& /*timing*/) {
  fatal("Главное окно лаунчера в этой сборке для Windows пока недоступно.\n"
        "The launcher's main window is not available in this Windows build yet.",
        &a);
}

}  // namespace tavrin::launcher
