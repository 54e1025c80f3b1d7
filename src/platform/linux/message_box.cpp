// Message boxes: a GTK dialog when there is a display, else the text on standard error.

#include <gtk/gtk.h>

#include <cstdio>

#include "platform/linux/internal.hpp"
#include "platform/platform.hpp"

namespace tavrin::platform {

namespace {

// The icon part of Windows message-box flags.
GtkMessageType messageType(unsigned flags) {
  switch (flags & 0xF0u) {
    case 0x10: return GTK_MESSAGE_ERROR;
    case 0x20: return GTK_MESSAGE_QUESTION;
    case 0x30: return GTK_MESSAGE_WARNING;
    case 0x40: return GTK_MESSAGE_INFO;
    default: return GTK_MESSAGE_OTHER;
  }
}

bool haveDisplay() {
  if (linux_impl::envValue("DISPLAY").empty() && linux_impl::envValue("WAYLAND_DISPLAY").empty()) return false;
  return gtk_init_check(nullptr, nullptr);
}

}  // namespace

void MessageBox(const std::string& caption, const std::string& text, unsigned flags) {
  if (!haveDisplay()) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    return;
  }
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, messageType(flags), GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace tavrin::platform
