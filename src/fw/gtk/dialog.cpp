#include <gtk/gtk.h>

#include "fw/gtk/internal.hpp"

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

}  // namespace fw::gtk
