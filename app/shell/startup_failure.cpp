#include "startup_failure.hpp"

namespace halcyonbay::app {

void show_startup_failure(GtkApplication* application, const std::string& sentence) {
  static GtkWidget* shown = nullptr;
  if (shown != nullptr) {
    gtk_window_present(GTK_WINDOW(shown));
    return;
  }
  shown = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                 "%s", STARTUP_FAILURE_TITLE);
  gtk_window_set_title(GTK_WINDOW(shown), STARTUP_FAILURE_TITLE);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(shown), "%s", sentence.c_str());
  // The sentence names paths, which are long and break anywhere; it can be selected and copied.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(shown));
  GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* item = labels; item != nullptr; item = item->next) {
    if (!GTK_IS_LABEL(item->data)) continue;
    gtk_label_set_line_wrap_mode(GTK_LABEL(item->data), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(item->data), 72);
    if (item != labels) gtk_label_set_selectable(GTK_LABEL(item->data), TRUE);
  }
  g_list_free(labels);
  gtk_window_set_application(GTK_WINDOW(shown), application);
  g_signal_connect(shown, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  g_signal_connect(shown, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { shown = nullptr; }),
                   nullptr);
  gtk_window_present(GTK_WINDOW(shown));
  // Focus on the button, not on the selectable text, which would show all of it selected.
  gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(shown), GTK_RESPONSE_CLOSE));
}

}  // namespace halcyonbay::app
