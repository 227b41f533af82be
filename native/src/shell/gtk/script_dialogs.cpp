#include "shell/gtk/script_dialogs.hpp"

#include <gtk/gtk.h>

namespace shell::gtk {

namespace {

// One open dialog. The page waits until the dialog is closed, whichever way that happens.
struct OpenDialog {
  WebKitScriptDialog* request;  // a reference of our own
  GtkWidget* entry = nullptr;   // the prompt's field
};

void on_response(GtkDialog* box, gint response, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  const bool ok = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(open->request)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(open->request, ok ? TRUE : FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Cancelled, the prompt answers null.
      if (ok)
        webkit_script_dialog_prompt_set_text(open->request,
                                             gtk_entry_get_text(GTK_ENTRY(open->entry)));
      break;
    default:
      break;
  }
  gtk_widget_destroy(GTK_WIDGET(box));
}

// Also when the window goes first and takes its dialog with it: the page gets its answer
// (Cancel unless OK came before) and goes on.
void on_destroy(GtkWidget*, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  webkit_script_dialog_close(open->request);
  webkit_script_dialog_unref(open->request);
  delete open;
}

gboolean show_script_dialog(WebKitWebView* view, WebKitScriptDialog* request, gpointer data) {
  const auto type = webkit_script_dialog_get_dialog_type(request);
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
  const auto* title = static_cast<const std::string*>(data);
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  const char* message = webkit_script_dialog_get_message(request);
  // The message is the page's text, shown as text ("%s"), never as markup.
  GtkWidget* box = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, "%s", message != nullptr ? message : "");
  gtk_window_set_title(GTK_WINDOW(box), title->c_str());
  // A screen reader names it as the title bar does, not by its kind ("Question").
  atk_object_set_name(gtk_widget_get_accessible(box), title->c_str());
  auto* open = new OpenDialog{webkit_script_dialog_ref(request)};
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) {
    gtk_dialog_add_button(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
  // A confirmation asks before something that may not be undone (Clear & Resync deletes every
  // account and transaction): Enter answers Cancel, as Escape does, and OK takes a click or
  // Tab then Enter. An alert has OK alone; a prompt's Enter in its field is OK.
  gtk_dialog_set_default_response(GTK_DIALOG(box), type == WEBKIT_SCRIPT_DIALOG_CONFIRM
                                                       ? GTK_RESPONSE_CANCEL
                                                       : GTK_RESPONSE_OK);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    open->entry = gtk_entry_new();
    const char* preset = webkit_script_dialog_prompt_get_default_text(request);
    gtk_entry_set_text(GTK_ENTRY(open->entry), preset != nullptr ? preset : "");
    gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
    gtk_box_pack_end(GTK_BOX(area), open->entry, FALSE, FALSE, 0);
  }
  g_signal_connect(box, "response", G_CALLBACK(on_response), open);
  g_signal_connect(box, "destroy", G_CALLBACK(on_destroy), open);
  gtk_widget_show_all(box);
  if (open->entry != nullptr) gtk_widget_grab_focus(open->entry);
  return TRUE;
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* request, gpointer data) {
  try {
    return show_script_dialog(view, request, data);
  } catch (...) {
    return FALSE;  // WebKit's own dialog, then
  }
}

}  // namespace

void answer_script_dialogs(WebKitWebView* view, const std::string& title) {
  // The title lives as long as the view.
  auto* kept = new std::string(title);
  g_signal_connect_data(
      view, "script-dialog", G_CALLBACK(on_script_dialog), kept,
      [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags(0));
}

}  // namespace shell::gtk
