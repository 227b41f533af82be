// The baseline of the start-up benchmark: a bare WebKitGTK window that serves one empty page
// from the same custom scheme, drivable by WebKitWebDriver like the application.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "shell/gtk/web_painting_gl.hpp"

namespace {

// Empty but for the same first-frame probe as the application's test page.
constexpr char kPage[] =
    "<!DOCTYPE html><html><head><title>bare</title><script>requestAnimationFrame(() => "
    "requestAnimationFrame(() => { window.firstFrameAt = performance.now(); }));</script>"
    "</head><body></body></html>";

// Every address under the scheme gets the same page, as the path of the request is not looked at.
void on_request(WebKitURISchemeRequest* request, gpointer) {
  // The length leaves out the literal's closing NUL. The null destroy function fits an array with
  // static storage, which nobody has to free.
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof kPage - 1);
  webkit_uri_scheme_response_set_content_type(response, "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

WebKitWebView* open_window(gboolean automation) {
  // Goes through g_object_new because is-controlled-by-automation is a construct-only property,
  // which cannot be set on a finished view.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "is-controlled-by-automation", automation, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // A page or driver that closes the view ends the program: "close" runs on_close, which destroys
  // the window, and the window's "destroy" handler leaves gtk_main.
  g_signal_connect(view, "close", G_CALLBACK(on_close), window);
  webkit_web_view_load_uri(view, "coffernook://localhost/");
  gtk_widget_show_all(window);
  return view;
}

WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer) { return open_window(TRUE); }

void on_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // Painted the way the application paints on this machine.
  shell::gtk::choose_web_painting();
  // gtk_init takes the options it knows out of argv, so the test of argv[1] below sees what is
  // left.
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "coffernook", on_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "coffernook");
  bool automation = argc > 1 && std::strcmp(argv[1], "--automation") == 0;
  // Under automation no window opens at start: on_automation hooks the session, and the session's
  // create-web-view signal then opens one.
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation), nullptr);
  } else {
    open_window(FALSE);
  }
  gtk_main();
  return 0;
}
