// A child program for the platform tests.
//   record <file> [args...]     writes its working folder, the descriptors it inherited above stdio and
//                               its whole argv to <file>, NUL-separated, then exits
//   sleep <ms>                  sleeps, then exits
//   name <name> <ms>            renames its process (as Wine does for a Windows program), then sleeps
//   lock <name> <file>          takes the instance lock; writes "<file>.ready" once held and appends a
//                               line to <file> for each raise request; runs until killed. Exit 3: held
//   trylock <name>              exit 0 when the lock was free, 3 when another process holds it
//   raise <name>                asks the holder of the lock to raise its window: exit 0 when it took
//                               the request, 5 when none did
//   raw-raise-as <uid> <socket> becomes user <uid>, then sends a raise request to the lock's raise
//                               socket (its abstract name) without any checks
//   exe-after-rename <file>     renames its own executable to "<name>.old", then writes what
//                               ExecutablePath says to <file>
//   message <file> <caption> <text>
//                               shows an error message box; when a dialog appears, writes its title,
//                               text and whether it shows the error icon to <file> and presses OK

#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/platform.hpp"

namespace fs = std::filesystem;
namespace platform = tavrin::platform;

namespace {

void writeWhole(const fs::path& file, const std::string& bytes) {
  fs::path tmp = file;
  tmp += ".tmp";
  std::ofstream(tmp, std::ios::binary) << bytes;
  fs::rename(tmp, file);
}

int record(int argc, char** argv) {
  std::string out = fs::current_path().string();
  out += '\0';
  std::string fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    // The listing's own descriptor points at the fd folder itself.
    if (fd > 2 && fs::read_symlink(entry.path()).string().find("/fd") == std::string::npos)
      fds += std::to_string(fd) + " ";
  }
  out += fds;
  out += '\0';
  for (int i = 0; i < argc; ++i) {
    out += argv[i];
    out += '\0';
  }
  writeWhole(argv[2], out);
  return 0;
}

void sleepMs(const char* ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(ms))); }

int lock(const std::string& name, const fs::path& file) {
  auto held = platform::TakeInstanceLock(name);
  if (!held) return 3;
  held->OnRaise([file] { std::ofstream(file, std::ios::app) << "raise\n"; });
  fs::path ready = file;
  ready += ".ready";
  writeWhole(ready, "");
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int rawRaiseAs(uid_t uid, const std::string& id) {
  if (::setuid(uid) != 0) return 4;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, id.data(), id.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + id.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) return 5;
  ::send(fd, "raise\n", 6, MSG_NOSIGNAL);
  ::close(fd);
  return 0;
}

int exeAfterRename(const fs::path& file) {
  fs::path exe = fs::read_symlink("/proc/self/exe");
  fs::rename(exe, exe.string() + ".old");
  auto path = platform::ExecutablePath();
  writeWhole(file, path ? path->string() : path.error().Message());
  return 0;
}

int message(const fs::path& file, const std::string& caption, const std::string& text) {
  static fs::path record = file;
  g_timeout_add(50, [](gpointer) -> gboolean {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      if (!GTK_IS_MESSAGE_DIALOG(w->data)) continue;
      gchar* shown = nullptr;
      GtkMessageType type = GTK_MESSAGE_OTHER;
      g_object_get(w->data, "text", &shown, "message-type", &type, nullptr);
      writeWhole(record, std::string(gtk_window_get_title(GTK_WINDOW(w->data))) + "\n" + shown + "\n" +
                             (type == GTK_MESSAGE_ERROR ? "error" : "other"));
      g_free(shown);
      gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_OK);
      g_list_free(windows);
      return G_SOURCE_REMOVE;
    }
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
  }, nullptr);
  platform::MessageBox(caption, text, platform::MessageBoxError);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "record" && argc > 2) return record(argc, argv);
  if (mode == "sleep" && argc > 2) return sleepMs(argv[2]), 0;
  if (mode == "name" && argc > 3) {
    ::prctl(PR_SET_NAME, argv[2]);
    return sleepMs(argv[3]), 0;
  }
  if (mode == "lock" && argc > 3) return lock(argv[2], argv[3]);
  if (mode == "trylock" && argc > 2) return platform::TakeInstanceLock(argv[2]) ? 0 : 3;
  if (mode == "raise" && argc > 2) return platform::RaiseInstance(argv[2], "Tavrin Plus") ? 0 : 5;
  if (mode == "raw-raise-as" && argc > 3) return rawRaiseAs(static_cast<uid_t>(std::stoul(argv[2])), argv[3]);
  if (mode == "exe-after-rename" && argc > 2) return exeAfterRename(argv[2]);
  if (mode == "message" && argc > 4) return message(argv[2], argv[3], argv[4]);
  return 2;
}
