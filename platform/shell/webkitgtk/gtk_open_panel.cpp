/*
 * Shows GTK's native file chooser for opening or saving and reports the outcome through a
 * PanelReply. Each show returns without waiting for the user; the reply stays on the heap until
 * on_response, shared by both panels, delivers it. The reply carries a local path, a reason why
 * the item cannot be used, or nothing when the user cancels.
 */
#include "platform/shell/webkitgtk/gtk_open_panel.h"

#include <gtk/gtk.h>

#include <cctype>
#include <string>

namespace vesk::shell {
namespace {

// Extensions match whatever their letters' case, as they do in the open panels of Windows:
// "mp4" admits Talk.MP4.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Only ASCII letters get a pair, so the bytes of other UTF-8 letters pass unchanged: "mp4"
    // gives "*.[mM][pP]4". A wildcard is bracketed to stand for itself, as in "[*]".
    if (std::isalpha(u) && u < 0x80) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// Must run only once per dialog, since it deletes the reply and drops the reference made by
// gtk_file_chooser_native_new.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // The reply was handed to this one response; it goes with it.
  auto* reply = static_cast<PanelReply*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    // Null for an item without a local path, such as some remote locations; both the path and the
    // file are ours to release.
    char* path = file ? g_file_get_path(file) : nullptr;
    if (path)
      (*reply)(PanelItem::local(path));
    else
      (*reply)(PanelItem::elsewhere("the chosen item is not a file on this computer"));
    g_free(path);
    if (file) g_object_unref(file);
  } else {
    (*reply)(std::nullopt);
  }
  delete reply;
  g_object_unref(dialog);
}

class GtkOpenPanel final : public OpenPanel {
 public:
  void show(const OpenPanelBuilder& panel, PanelReply done) override {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    if (!dialog) {
      done.break_off("the file chooser could not be made");
      return;
    }
    // Without a filter the chooser is not narrowed to any extension.
    if (const auto& filter = panel.filter()) {
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, filter->name.c_str());
      for (const std::string& extension : filter->extensions)
        gtk_file_filter_add_pattern(f, any_case_pattern(extension).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), f);  // takes the filter
    }
    // Moved to the heap because `done` ends with this call, before the user has answered.
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new PanelReply(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }
};

class GtkSavePanel final : public SavePanel {
 public:
  void show(const SavePanelBuilder& panel, PanelReply done) override {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    if (!dialog) {
      done.break_off("the file chooser could not be made");
      return;
    }
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), panel.file_name().c_str());
    // Choosing a file that is there asks first, as the system's save panels do.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new PanelReply(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }
};

}  // namespace

std::shared_ptr<OpenPanel> make_gtk_open_panel() { return std::make_shared<GtkOpenPanel>(); }
std::shared_ptr<SavePanel> make_gtk_save_panel() { return std::make_shared<GtkSavePanel>(); }

}  // namespace vesk::shell
