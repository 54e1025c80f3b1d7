#include "window.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>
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

}  // namespace

int RunMainWindow(const StartOptions& opts, const Mode& mode, const std::filesystem::path& data, app::App& a,
                  platform::InstanceLock& lock, const ShellTiming& timing) {
  UpdateAtStart(a, mode.stand, timing.updates);

  // The engine needs a display; WebKitGTK itself is part of the program.
  if (auto shown = webview::Available(); !shown)
    fatal("Лаунчеру негде открыть окно: нет графического дисплея.\n" + shown.error().Message(), &a);

  auto server = ui::Serve({.portFile = data / "ui-port", .siteURL = a.Cfg().SiteURL});
  if (!server) fatal("Не удалось запустить интерфейс:\n" + server.error().Message(), &a);

  tray::Tray* tr = nullptr;  // attached right after the window exists; closing before that does nothing
  auto made = webview::Window::Create({
      .title = mode.title,
      .iconPNG = ui::AppIcon(),
      .dataDir = data / "webview2",
      .pagePrefix = (*server)->Prefix(),
      .debug = debugging(),
      .automation = opts.automation,
      .appVersion = a.Cfg().Version,
      .onLeave = [&a](const std::string& url) {
        if (auto opened = a.OpenURL(url); !opened) a.processLog(fmt::format("open {}: {}", url, opened.error()));
      },
      .onClose = [&tr] {
        if (tr) tr->Hide();
      },
  });
  if (!made) fatal("Веб-движок WebKitGTK не запустился:\n" + made.error().Message(), &a);
  webview::Window& w = **made;
  tray::DarkTitleBar();

  // Events from any task reach the page through the window thread; the sink never waits.
  webview::Dispatcher dispatch = w.Dispatch();
  app::Emitter emit = [dispatch, win = &w](const std::string& type, const core::OrderedJson& payload) {
    dispatch([win, line = webview::EventLine(type, payload)] { win->Eval(line); });
  };
  a.SetEmitter(emit);

  // A restart for an update comes back hidden exactly when the window is hidden now.
  auto onHidden = [&a, emit](bool hidden) {
    a.SetRestartArgs(hidden ? std::vector<std::string>{"--tray"} : std::vector<std::string>{});
    emit("tray", {{"hidden", hidden}});
  };
  auto attached = tray::Tray::Attach(w.Native(), mode.title,
                                     {.id = mode.stand ? "tavrin-plus-stand" : "tavrin-plus", .png = ui::AppIcon(), .dir = data},
                                     tray::LabelsFor(a.Settings().Lang),
                                     {.Quit = [&w] { w.Terminate(); }, .OnHidden = onHidden, .OnWindowThread = dispatch});
  tr = attached.get();
  a.SetOnExit([tr] { tr->Remove(); });
  if (opts.tray) {
    tr->Hide();
  } else {
    tray::Front(w.Native());
  }
  lock.OnRaise([dispatch, tr] { dispatch([tr] { tr->Show(); }); });
  auto termination = platform::WatchTerminationRequests([dispatch, win = &w] { dispatch([win] { win->Terminate(); }); });

  core::Context life = core::Context::Background().WithCancel();
  // The delayed hides after launches: each waits on `life`, so the end of the loop releases them at once.
  std::mutex timersMu;
  std::vector<std::jthread> timers;
  Shell shell{
      .hide = [dispatch, tr] { dispatch([tr] { tr->Hide(); }); },
      .quit = [dispatch, win = &w] { dispatch([win] { win->Terminate(); }); },
      .hideLater =
          [&timersMu, &timers, life, dispatch, tr, after = timing.hideAfterLaunch] {
            std::lock_guard held(timersMu);
            timers.emplace_back([life, dispatch, tr, after] {
              if (life.Sleep(after)) dispatch([tr] { tr->Hide(); });
            });
          },
      .life = life,
  };
  std::jthread updates([life, &a, stand = mode.stand, tr, looks = timing.updates] {
    RunUpdateTicker(life, a, stand, [tr] { return tr->Hidden(); }, looks);
  });
  for (auto& op : Operations(a, shell))
    if (auto bound = w.Bind(op.name, std::move(op.handler)); !bound) a.processLog(fmt::format("bind {}: {}", op.name, bound.error()));
  w.Navigate((*server)->URL());

  w.Run();

  // Everything still running is told to stop before anything is waited for.
  life.Cancel();
  a.Stop();
  lock.OnRaise({});
  termination.reset();
  a.SetEmitter([](const std::string&, const core::OrderedJson&) {});
  a.SetOnExit({});
  tr->Remove();
  made->reset();  // waits for the bound operation that runs, if any
  timers.clear();
  updates.join();
  return 0;
}

}  // namespace tavrin::launcher
