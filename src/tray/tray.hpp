#pragma once
// The notification-area icon and what the program adds to its window: closing the window hides it to the
// tray, the icon (or its menu) shows it again, its menu ends the program, the first hide of a run tells
// the player so (a balloon on Windows, a desktop notification on Linux), and a second start brings the
// window forward. Linux shows an AppIndicator (gtk.cpp), Windows a notification-area icon (win.cpp).
//
// Everything runs on the window thread but Hidden and HasHost, which any thread may ask, and Remove.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace tavrin::tray {

namespace fs = std::filesystem;

struct Labels {
  std::string Show;        // menu item that shows the window (only where the icon has no left click)
  std::string Quit;        // menu item that ends the program
  std::string Hidden;      // title of the notification at the first hide
  std::string HiddenText;  // its text
};

// The texts in the player's language: English for "en", else Russian.
Labels LabelsFor(const std::string& lang);

struct Handlers {
  std::function<void()> Quit;             // the menu's quit item
  std::function<void(bool)> OnHidden;     // true when the window was hidden, false when shown again
  // Runs a task on the window thread (for a Remove from another thread).
  std::function<void(std::function<void()>)> OnWindowThread;
};

// The icon of the indicator (on Windows the program file's own icon is shown instead).
struct Icon {
  std::string id;           // the indicator's id, unique per mode ("tavrin-plus", "tavrin-plus-stand")
  std::string_view png;     // the program's icon
  fs::path dir;             // where the icon file for the indicator is kept
};

class Tray {
 public:
  // Shows the icon with its menu for the given window (a GtkWindow, an HWND). The tooltip names the
  // program.
  static std::unique_ptr<Tray> Attach(void* window, const std::string& tooltip, const Icon& icon, Labels labels,
                                      Handlers handlers);
  ~Tray();  // removes the icon
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Hides the window to the tray; the first hide of the run shows the notification. Where the desktop
  // shows no tray icons (no tray host), the window is minimised instead, so that it stays reachable.
  void Hide();
  // Whether the desktop shows the icon: on Linux a tray host (a StatusNotifierWatcher) is on the session
  // bus, followed as it comes and goes; on Windows always. Any thread.
  bool HasHost() const { return host_.load(); }
  // Shows the window again and brings it to the front.
  void Show();
  // True while the window is hidden in the tray. Any thread.
  bool Hidden() const { return hidden_.load(); }
  // Removes the icon. From another thread it asks the window thread and waits for it a moment.
  void Remove();

  struct Parts;

 private:
  Tray() = default;
  // The system's own steps, on the window thread.
  void hideWindow();
  void minimiseWindow();
  // Shows the notification without waiting for the notification service.
  void balloon();
  void removeHere();

  void* window_ = nullptr;
  Labels labels_;
  Handlers h_;
  std::string iconFile_;
  std::unique_ptr<Parts> parts_;
  std::atomic<bool> hidden_{false};
  std::atomic<bool> host_{false};
  bool toldHow_ = false;
  std::thread::id windowThread_;
};

// Shows the window, restores it when minimised, and brings it to the front with the focus.
void Front(void* window);

// Asks for a dark title bar on the window (on Linux the theme's dark variant, where the window manager
// follows it).
void DarkTitleBar(void* window);

}  // namespace tavrin::tray
