#include "tray/tray.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "core/files.hpp"

namespace tavrin::tray {

struct Tray::Parts {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  guint hostWatch = 0;
};

namespace {

// The desktop's tray host, which shows indicators.
constexpr const char* kTrayHost = "org.kde.StatusNotifierWatcher";
// How long the start may ask the session bus whether a tray host is there.
constexpr int kHostQueryMs = 1000;

// Whether a tray host is on the session bus right now; false without a session bus.
bool hostPresent(GDBusConnection* bus) {
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "NameHasOwner", g_variant_new("(s)", kTrayHost), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, kHostQueryMs, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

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
  // Whether the icon can be seen at all: asked once now (a start in the tray needs the answer at once),
  // then followed as a tray host comes and goes.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    t->host_ = hostPresent(bus);
    p.hostWatch = g_bus_watch_name_on_connection(
        bus, kTrayHost, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer self) { static_cast<Tray*>(self)->host_ = true; },
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<Tray*>(self)->host_ = false; }, t.get(), nullptr);
    g_object_unref(bus);
  }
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
  // Straight to the notification service, without waiting for its answer: a service that hangs never
  // holds up the window. Without one the notification is simply not shown.
  struct Note {
    std::string title, text, icon;
  };
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, [](GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Note> note(static_cast<Note*>(data));
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus) return;
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", "Tavrin Plus", 0u, note->icon.c_str(), note->title.c_str(),
                                         note->text.c_str(), nullptr, nullptr, -1),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    g_object_unref(bus);
  }, new Note{labels_.Hidden, labels_.HiddenText, iconFile_});
}

void Tray::hideWindow() { gtk_widget_hide(GTK_WIDGET(window_)); }

void Tray::minimiseWindow() {
  gtk_window_iconify(GTK_WINDOW(window_));
  gtk_widget_show(GTK_WIDGET(window_));
}

void Tray::removeHere() {
  if (!parts_) return;
  if (parts_->hostWatch) g_bus_unwatch_name(parts_->hostWatch);
  if (parts_->indicator) {
    app_indicator_set_status(parts_->indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(parts_->indicator);
  }
  if (parts_->menu) {
    gtk_widget_destroy(parts_->menu);
    g_object_unref(parts_->menu);
  }
  parts_.reset();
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
