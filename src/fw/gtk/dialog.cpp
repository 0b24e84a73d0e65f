#include <gtk/gtk.h>

#include "fw/gtk/internal.hpp"
#include "fw/gtk/window_impl.hpp"
#include "fw/plugins/dialog.hpp"

namespace fw::gtk {

namespace {

using Answer = std::function<void(bool)>;

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  // Taken out first: destroying the dialog frees `data`.
  Answer answer = std::move(*static_cast<Answer*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (answer) answer(response == GTK_RESPONSE_ACCEPT);
}

void free_answer(gpointer data, GClosure*) {
  delete static_cast<Answer*>(data);
}

// A shown file chooser and where its choice goes; held until the response.
struct OpenPending {
  gobj_ptr<GtkFileChooserNative> chooser;
  std::function<void(std::vector<std::string>)> answer;
};

void on_open_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(&on_open_response), data);
  // The chooser is dropped when this goes, after the paths have been read.
  std::unique_ptr<OpenPending> pending(static_cast<OpenPending*>(data));
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item; item = item->next) {
      gchar_ptr path(static_cast<char*>(item->data));
      if (path) paths.emplace_back(path.get());
    }
    g_slist_free(files);
  }
  if (pending->answer) pending->answer(std::move(paths));
}

GtkWindow* parent_window(AppCore& core, const std::string& label) {
  auto window = std::dynamic_pointer_cast<GtkWindowImpl>(core.window(label));
  return window && window->open() ? window->gtk_window() : nullptr;
}

}  // namespace

void GtkBackend::show_message_dialog(const MessageDialog& d, std::function<void(bool)> answer) {
  GtkMessageType type =
      d.kind == MessageDialog::Kind::Warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  // "%s": the text is shown as it is, never read as a format or as markup.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), type, GTK_BUTTONS_NONE,
                                             "%s", d.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
  GtkWidget* accept =
      gtk_dialog_add_button(GTK_DIALOG(dialog), d.accept_label.c_str(), GTK_RESPONSE_ACCEPT);
  GtkWidget* decline =
      gtk_dialog_add_button(GTK_DIALOG(dialog), d.decline_label.c_str(), GTK_RESPONSE_REJECT);
  // The labels are texts of their own, not mnemonics.
  gtk_button_set_use_underline(GTK_BUTTON(accept), FALSE);
  gtk_button_set_use_underline(GTK_BUTTON(decline), FALSE);
  // Enter takes the careful answer; the first button must be chosen on purpose.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new Answer(std::move(answer)),
                        &free_answer, GConnectFlags(0));
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

void GtkBackend::show_open_dialog(const std::string& window, const OpenDialog& d,
                                  std::function<void(std::vector<std::string>)> answer) {
  GtkFileChooserAction action =
      d.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = !d.title.empty() ? d.title.c_str() : d.directory ? "Open Folder" : "Open";
  auto chooser = gobj_ptr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
      title, parent_window(core(), window), action, "_Open", "_Cancel"));
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser.get());
  gtk_file_chooser_set_local_only(files, TRUE);
  gtk_file_chooser_set_select_multiple(files, d.multiple);
  // Extension filters would hide every folder of a folder chooser.
  if (!d.directory) {
    for (const auto& f : d.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& extension : f.extensions)
        gtk_file_filter_add_pattern(filter, plugins::extension_pattern(extension).c_str());
      gtk_file_chooser_add_filter(files, filter);  // takes the floating reference
    }
  }
  if (d.default_path) {
    if (g_file_test(d.default_path->c_str(), G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(files, d.default_path->c_str());
    else
      gtk_file_chooser_set_filename(files, d.default_path->c_str());
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), TRUE);
  GtkNativeDialog* native = GTK_NATIVE_DIALOG(chooser.get());
  auto* pending = new OpenPending{std::move(chooser), std::move(answer)};
  g_signal_connect(native, "response", G_CALLBACK(on_open_response), pending);
  gtk_native_dialog_show(native);
}

}  // namespace fw::gtk
