#include "shell/gtk/dialogs.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>

namespace shell::gtk {

namespace {

using Outcome = std::optional<std::vector<std::string>>;

struct DialogJob {
  DialogRequest request;
  std::promise<Outcome> outcome;
  GtkFileChooserNative* dialog = nullptr;
};

gboolean release_dialog(gpointer data) {
  g_object_unref(static_cast<GtkFileChooserNative*>(data));
  return G_SOURCE_REMOVE;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
  Outcome outcome;
  try {
    if (response == GTK_RESPONSE_ACCEPT) {
      std::vector<std::string> paths;
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      for (GSList* f = files; f != nullptr; f = f->next) {
        paths.emplace_back(static_cast<const char*>(f->data));  // raw bytes of the name
      }
      g_slist_free_full(files, g_free);
      outcome = std::move(paths);
    }
  } catch (...) {
    outcome.reset();
  }
  job->outcome.set_value(std::move(outcome));
  // The dialog is still in its own signal emission; let it go once that has returned.
  g_idle_add(release_dialog, dialog);
}

gboolean show_dialog(gpointer data) {
  auto* job = static_cast<DialogJob*>(data);
  try {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    if (job->request.kind == DialogKind::SelectFolder)
      action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    if (job->request.kind == DialogKind::Save) action = GTK_FILE_CHOOSER_ACTION_SAVE;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(job->request.title.c_str(), nullptr, action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    if (job->request.kind == DialogKind::OpenFiles)
      gtk_file_chooser_set_select_multiple(chooser, TRUE);
    // Without a folder of its own, GTK would offer the process's working folder.
    if (!job->request.start_folder.empty()) {
      (void)gtk_file_chooser_set_current_folder(chooser, job->request.start_folder.c_str());
    }
    if (job->request.kind == DialogKind::Save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      gtk_file_chooser_set_current_name(chooser, job->request.preset_name.value_or("").c_str());
    }
    job->dialog = dialog;
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  } catch (...) {
    job->outcome.set_value(std::nullopt);
    delete job;
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

Outcome GtkDialogFacility::ask(const DialogRequest& request) {
  auto* job = new DialogJob{request, {}, nullptr};
  auto future = job->outcome.get_future();
  // GTK belongs to the main thread; the task waits here, holding no lock of the state.
  g_idle_add_full(G_PRIORITY_DEFAULT, show_dialog, job, nullptr);
  return future.get();
}

}  // namespace shell::gtk
