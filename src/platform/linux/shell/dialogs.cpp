// File dialogs: the GTK file chooser, run modally on the main thread.
#include "platform/linux/shell/gtk_shell.h"

namespace platform {
namespace {

// Extensions match in any letter case, as they do on Windows: "zip" becomes "*.[zZ][iI][pP]".
std::string pattern_for(const std::string& extension) {
  // Returned bare, since "*." plus "*" would miss names without a dot.
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      // Letters become a two-case set and other characters stay as they are: "mp3" gives
      // "*.[mM][pP]3".
      pattern += {'[', g_ascii_tolower(c), g_ascii_toupper(c), ']'};
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    // A file that matches one of the patterns passes, so a filter's extensions are alternatives.
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, pattern_for(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the filter
  }
}

}  // namespace

FileChoice run_file_dialog(GtkWindow* parent, const FileDialog& dialog,
                           GtkFileChooserAction action) {
  bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkWidget* widget = gtk_file_chooser_dialog_new(
      dialog.title.c_str(), parent, action, "Отмена", GTK_RESPONSE_CANCEL,
      save ? "Сохранить" : "Открыть", GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(widget);
  if (save) {
    // GTK asks before it accepts an existing name, so a returned path may name a file the user
    // agreed to replace.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, dialog.suggested_name.c_str());
  }
  add_filters(chooser, dialog.filters);
  std::optional<std::string> chosen;
  // Cancel, Escape and closing the dialog give other responses and leave the choice empty, which
  // is not an error.
  if (gtk_dialog_run(GTK_DIALOG(widget)) == GTK_RESPONSE_ACCEPT) {
    // Null when the selection has no local path; this too returns an empty choice.
    if (gchar* path = gtk_file_chooser_get_filename(chooser)) {
      chosen = path;
      g_free(path);
    }
  }
  // gtk_dialog_run leaves the dialog alive, so it is destroyed here on either outcome, after the
  // path was copied.
  gtk_widget_destroy(widget);
  return chosen;
}

}  // namespace platform
