#include "shell/gtk/system_style.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string_view>

namespace shell::gtk {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
// Long enough for a portal that is running, short enough that a missing or stuck one leaves
// the theme's choice in place without a wait anyone notices.
constexpr int kReadTimeoutMs = 1000;

// The portal's values of color-scheme.
enum class Scheme : guint32 { NoPreference = 0, PreferDark = 1, PreferLight = 2 };

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         g_ascii_strncasecmp(text.data() + text.size() - suffix.size(), suffix.data(),
                             suffix.size()) == 0;
}

// What the GTK theme says when the desktop states no preference: the preference already set
// (settings.ini), a theme named "...-dark", or GTK_THEME naming one or its dark variant
// ("Adwaita:dark"), which GTK draws without telling its settings.
bool theme_is_dark(GtkSettings* settings) {
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme, nullptr);
  bool dark = prefer_dark != FALSE || (theme != nullptr && ends_with_ignoring_case(theme, "-dark"));
  g_free(theme);
  if (const char* forced = g_getenv("GTK_THEME")) {
    dark = dark || ends_with_ignoring_case(forced, "-dark") || ends_with_ignoring_case(forced, ":dark");
  }
  return dark;
}

struct StyleState {
  bool theme_dark = false;
};

StyleState& state() {
  static StyleState s;
  return s;
}

void apply(bool dark) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  gboolean now = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
  if ((now != FALSE) != dark)
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

// A color-scheme value as the portal sends it (Read wraps it in one more variant than
// SettingChanged and ReadOne do). Anything else leaves the look as it is.
void apply_value(GVariant* value) {
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    switch (static_cast<Scheme>(g_variant_get_uint32(inner))) {
      case Scheme::PreferDark:
        apply(true);
        break;
      case Scheme::PreferLight:
        apply(false);
        break;
      default:
        apply(state().theme_dark);
        break;
    }
  }
  g_variant_unref(inner);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (g_strcmp0(space, kAppearance) == 0 && g_strcmp0(key, kColorScheme) == 0) apply_value(value);
  g_variant_unref(value);
}

void on_read(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    // No portal, or one without the key: the theme's choice stays.
    g_clear_error(&error);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  apply_value(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

// Subscribed before the first read, so that a switch in between is not missed. The connection
// and the subscription last for the run.
void watch_portal(GDBusConnection* bus) {
  g_dbus_connection_signal_subscribe(bus, kPortalName, kSettingsInterface, "SettingChanged",
                                     kPortalPath, kAppearance, G_DBUS_SIGNAL_FLAGS_NONE,
                                     &on_setting_changed, nullptr, nullptr);
  g_dbus_connection_call(bus, kPortalName, kPortalPath, kSettingsInterface, "Read",
                         g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, kReadTimeoutMs, nullptr, &on_read, nullptr);
}

// A desktop session names its bus; without one GIO would try to start a bus of its own.
bool session_bus_known() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
  bool exists = g_file_test(socket, G_FILE_TEST_EXISTS);
  g_free(socket);
  return exists;
}

}  // namespace

void follow_system_style() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  state().theme_dark = theme_is_dark(settings);
  apply(state().theme_dark);
  if (!session_bus_known()) return;
  // The connection is made here, on the main thread, before the web view exists. Made in a
  // thread of GIO's (g_bus_get), it registered GIO's socket types there while the main thread
  // was creating WebKit's classes, which need one of them too: each waited for the other, and
  // the window never showed. A local bus answers within a millisecond or two; the portal's
  // read below still runs asynchronously.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return;
  }
  watch_portal(bus);
}

}  // namespace shell::gtk
