#include "tray/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include "core/files.hpp"

namespace tavrin::tray {

struct Tray::Parts {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
};

namespace {

GtkWidget* menuItem(GtkWidget* menu, const std::string& label, void (*activate)(GtkMenuItem*, gpointer), gpointer data) {
  GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
  g_signal_connect(item, "activate", G_CALLBACK(activate), data);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show(item);
  return item;
}

}  // namespace

Tray::~Tray() { Remove(); }

std::unique_ptr<Tray> Tray::Attach(void* window, const std::string& tooltip, const Icon& icon, Labels labels, Handlers handlers) {
  std::unique_ptr<Tray> t(new Tray());
  t->window_ = window;
  t->labels_ = std::move(labels);
  t->h_ = std::move(handlers);
  t->parts_ = std::make_unique<Parts>();
  t->windowThread_ = std::this_thread::get_id();

  // The indicator takes its icon from a file: the program's own icon, kept in the data folder.
  fs::path file = icon.dir / (icon.id + ".png");
  auto kept = core::ReadFile(file);
  if (!kept || *kept != icon.png) (void)core::WriteFileAtomic(file, icon.png);
  t->iconFile_ = file.string();

  Parts& p = *t->parts_;
  p.indicator = app_indicator_new_with_path(icon.id.c_str(), icon.id.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                            icon.dir.string().c_str());
  app_indicator_set_title(p.indicator, tooltip.c_str());
  p.menu = gtk_menu_new();
  g_object_ref_sink(p.menu);
  GtkWidget* show = menuItem(p.menu, t->labels_.Show, [](GtkMenuItem*, gpointer self) { static_cast<Tray*>(self)->Show(); }, t.get());
  menuItem(p.menu, t->labels_.Quit, [](GtkMenuItem*, gpointer self) {
    auto* tray = static_cast<Tray*>(self);
    if (tray->h_.Quit) tray->h_.Quit();
  }, t.get());
  app_indicator_set_menu(p.indicator, GTK_MENU(p.menu));
  app_indicator_set_secondary_activate_target(p.indicator, show);  // a middle click shows the window
  app_indicator_set_status(p.indicator, APP_INDICATOR_STATUS_ACTIVE);
  return t;
}

void Tray::balloon() {
  // Without a notification service the notification is simply not shown.
  if (!notify_is_initted() && !notify_init("Tavrin Plus")) return;
  NotifyNotification* n = notify_notification_new(labels_.Hidden.c_str(), labels_.HiddenText.c_str(), iconFile_.c_str());
  notify_notification_show(n, nullptr);
  g_object_unref(n);
}

void Tray::hideWindow() { gtk_widget_hide(GTK_WIDGET(window_)); }

void Tray::removeHere() {
  if (!parts_) return;
  if (parts_->indicator) {
    app_indicator_set_status(parts_->indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(parts_->indicator);
  }
  if (parts_->menu) {
    gtk_widget_destroy(parts_->menu);
    g_object_unref(parts_->menu);
  }
  parts_.reset();
  if (notify_is_initted()) notify_uninit();
}

void Front(void* window) {
  GtkWindow* w = GTK_WINDOW(window);
  gtk_widget_show(GTK_WIDGET(w));
  gtk_window_deiconify(w);
  gtk_window_present(w);
}

void DarkTitleBar(void*) {
  if (GtkSettings* s = gtk_settings_get_default()) g_object_set(s, "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

}  // namespace tavrin::tray
