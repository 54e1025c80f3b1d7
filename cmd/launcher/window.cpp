#include "window.hpp"

#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "bindings.hpp"
#include "tray/tray.hpp"
#include "ui/resources.hpp"
#include "ui/server.hpp"
#include "webview/webview.hpp"

namespace tavrin::launcher {

namespace {

// Developer tools and the engine's context menu: only with TAVRIN_DEBUG exactly "1".
bool debugging() {
  const char* v = std::getenv("TAVRIN_DEBUG");
  return v && std::string_view(v) == "1";
}

constexpr const char* kNoRuntimeText =
    "Для лаунчера нужен компонент Microsoft WebView2 (есть в Windows 11 и в Windows 10 с Edge).\n"
    "Сейчас откроется страница загрузки; установите его и запустите лаунчер снова.";
constexpr const char* kRuntimeDownload = "https://developer.microsoft.com/microsoft-edge/webview2/";

// Without the web engine's runtime: the player is told where to get it, and the community site and the
// runtime's download page open in the browser.
int withoutRuntime(app::App& a) {
  a.processLog("the WebView2 runtime is not installed");
  platform::MessageBox(kCaption, kNoRuntimeText, platform::MessageBoxInformation);
  if (auto opened = a.Open("site"); !opened) a.processLog(fmt::format("open site: {}", opened.error()));
  if (auto opened = platform::OpenWithSystem(kRuntimeDownload); !opened)
    a.processLog(fmt::format("open {}: {}", kRuntimeDownload, opened.error()));
  return 0;
}

}  // namespace


int RunMainWindow(const StartOptions& opts, const Mode& mode, const std::filesystem::path& data, app::App& a,
                  platform::InstanceLock& lock, const ShellTiming& timing) {
  // A build started by an update (or going back from one) was just taken from the manifest, and the
  // build that started it waits for its window: nothing that waits on the network comes before that.
  if (opts.waitPid == 0) UpdateAtStart(a, mode.stand, timing.updates);

  const std::filesystem::path engineData = data / "webview2";
  if (auto shown = webview::Available(engineData); !shown) {
    if (shown.error().Code() == webview::kNoRuntime) {
      // This build runs; only the machine lacks the engine: an update must not go back because of it.
      a.WindowUp(static_cast<int>(opts.waitPid));
      return withoutRuntime(a);
    }
    fatal(shown.error().Message(), &a);
  }

  auto server = ui::Serve({.portFile = data / "ui-port", .siteURL = a.Cfg().SiteURL, .hold = timing.holdPage});
  if (!server) fatal("Не удалось запустить интерфейс:\n" + server.error().Message(), &a);

  tray::Tray* tr = nullptr;  // attached right after the window exists; closing before that does nothing
  // The page's live feeds ask the site only while the player can see the window: neither in the tray
  // nor minimised. Both change on the window thread.
  struct {
    bool inTray, minimised = false;
  } seen{.inTray = opts.tray};
  auto showing = [&a, &seen] { a.SetShown(!seen.inTray && !seen.minimised); };
  showing();
  // Everything still running is told to stop before anything is waited for: at the end of the loop, or
  // when the session ends (the system may end the process as soon as the window has been told).
  std::function<void()> stop = [] {};
  auto made = webview::Window::Create({
      .title = mode.title,
      .iconPNG = ui::AppIcon(),
      .dataDir = engineData,
      .pagePrefix = (*server)->Prefix(),
      .frameOrigin = ui::Origin(a.Cfg().SiteURL),
      .background = ui::kPageBackground,
      // Started for the tray, the window stays hidden; otherwise it is on screen before the engine starts.
      .shown = !opts.tray,
      .onWindow = tray::DarkTitleBar,
      .debug = debugging(),
      .automation = opts.automation,
      .appVersion = a.Cfg().Version,
      .onLeave = [&a](const std::string& url) {
        if (auto opened = a.OpenURL(url); !opened) a.processLog(fmt::format("open {}: {}", url, opened.error()));
      },
      .onDownload = [&a](const std::string& url) { a.processLog(fmt::format("download refused: {}", url)); },
      .onClose = [&tr] {
        if (tr) tr->Hide();
      },
      .onMinimised = [&seen, &showing](bool minimised) {
        seen.minimised = minimised;
        showing();
      },
      .onEndSession = [&stop] { stop(); },
  });
  if (!made && made.error().Code() == webview::kNoRuntime) {
    // The runtime's registration outlived its files: as without the runtime at all.
    a.WindowUp(static_cast<int>(opts.waitPid));
    return withoutRuntime(a);
  }
  if (!made) fatal(std::string(webview::kEngineFailure) + "\n" + made.error().Message(), &a);
  webview::Window& w = **made;

  // Events from any task reach the page through the window thread; the sink never waits.
  webview::Dispatcher dispatch = w.Dispatch();
  app::Emitter emit = [dispatch, win = &w](const std::string& type, const core::OrderedJson& payload) {
    dispatch([win, line = webview::EventLine(type, payload)] { win->Eval(line); });
  };
  a.SetEmitter(emit);

  // A restart for an update comes back hidden exactly when the window is hidden now.
  auto onHidden = [&a, emit, &seen, &showing](bool hidden) {
    a.SetRestartArgs(hidden ? std::vector<std::string>{"--tray"} : std::vector<std::string>{});
    seen.inTray = hidden;
    showing();
    emit("tray", {{"hidden", hidden}});
  };
  // Once told to quit, the program takes no raise request: a start that comes meanwhile waits for the
  // lock instead of showing a window that is closing. Runs on the window thread.
  auto quit = [&lock, &w] {
    lock.OnRaise({});
    w.Terminate();
  };
  auto attached = tray::Tray::Attach(w.Native(), mode.title,
                                     {.id = mode.stand ? "tavrin-plus-stand" : "tavrin-plus", .png = ui::AppIcon(), .dir = data},
                                     tray::LabelsFor(a.Settings().Lang),
                                     {.Quit = quit, .OnHidden = onHidden, .OnWindowThread = dispatch});
  tr = attached.get();
  a.SetOnExit([tr] { tr->Remove(); });
  if (opts.tray) {
    tr->Hide();
  } else {
    tray::Front(w.Native());
  }
  // The build that started this one after an update waits for this before it ends.
  a.WindowUp(static_cast<int>(opts.waitPid));
  lock.OnRaise([dispatch, tr] { dispatch([tr] { tr->Show(); }); });
  auto termination = platform::WatchTerminationRequests([dispatch, quit] { dispatch(quit); });

  core::Context life = core::Context::Background().WithCancel();
  // After Play the window goes to the tray only where the desktop shows the icon to bring it back.
  Shell shell{
      .hide = [dispatch, tr] { dispatch([tr] { tr->Hide(); }); },
      .quit = [dispatch, quit] { dispatch(quit); },
      .hideLater = [dispatch, win = &w, tr, after = timing.hideAfterLaunch] {
        dispatch([win, tr, after] { win->After(after, [tr] { if (tr->HasHost()) tr->Hide(); }); });
      },
      .life = life,
  };
  std::jthread updates([life, &a, stand = mode.stand, tr, looks = timing.updates] {
    RunUpdateTicker(life, a, stand, [tr] { return tr->Hidden(); }, looks);
  });
  for (auto& op : Operations(a, shell))
    if (auto bound = w.Bind(op.name, std::move(op.handler), op.lane); !bound) a.processLog(fmt::format("bind {}: {}", op.name, bound.error()));
  w.Navigate((*server)->URL());
  a.StartFeeds();

  stop = [&, stopped = false]() mutable {
    if (stopped) return;
    stopped = true;
    life.Cancel();
    a.Stop();
    lock.OnRaise({});
    termination.reset();
    a.SetEmitter([](const std::string&, const core::OrderedJson&) {});
    a.SetOnExit({});
    tr->Remove();
  };
  w.Run();

  stop();
  made->reset();  // waits for the bound operation that runs, if any
  updates.join();
  return 0;
}

}  // namespace tavrin::launcher
