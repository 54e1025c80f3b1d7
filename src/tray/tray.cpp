#include "tray/tray.hpp"

#include <chrono>
#include <future>

namespace tavrin::tray {

Labels LabelsFor(const std::string& lang) {
  if (lang == "en")
    return {.Show = "Show the window",
            .Quit = "Quit",
            .Hidden = "Tavrin Plus keeps running",
            .HiddenText = "The launcher is in the notification area. Click the icon to open it; quit through its "
                          "right-click menu."};
  return {.Show = "Показать окно",
          .Quit = "Выход",
          .Hidden = "Tavrin Plus работает в трее",
          .HiddenText = "Лаунчер свёрнут в область уведомлений. Щёлкните по значку, чтобы открыть; выход — через "
                        "меню правой кнопкой."};
}

void Tray::Hide() {
  if (!host_) {
    minimiseWindow();
    return;
  }
  hideWindow();
  hidden_ = true;
  if (!toldHow_) {
    toldHow_ = true;
    balloon();
  }
  if (h_.OnHidden) h_.OnHidden(true);
}

void Tray::Show() {
  Front(window_);
  hidden_ = false;
  if (h_.OnHidden) h_.OnHidden(false);
}

void Tray::Remove() {
  if (std::this_thread::get_id() == windowThread_ || !h_.OnWindowThread) {
    removeHere();
    return;
  }
  // The process is about to end (a restart for an update): the window thread removes the icon, and a
  // window thread that does not get to it in time leaves it to the end of the process.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  h_.OnWindowThread([this, done] {
    removeHere();
    done->set_value();
  });
  finished.wait_for(std::chrono::seconds(1));
}

}  // namespace tavrin::tray
