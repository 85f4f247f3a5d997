// The desktop host's open panel on a real GTK display: the one filter it shows, what that
// filter admits, and the answer of a choice and of a cancel. Runs under xvfb-run.
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/shell/webkitgtk/gtk_open_panel.h"

namespace {

using vesk::shell::OpenPanelBuilder;
namespace fs = std::filesystem;

// Failed checks are counted instead of ending the run, so later rounds still report; the count
// decides the exit status.
int failures = 0;
void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++failures;
  }
}

// The file chooser the panel put up, once GTK has shown it.
GtkFileChooserDialog* shown_chooser() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // Iterating without blocking drains what is pending and returns, so the deadline is looked at
    // again even when no event comes.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    GList* windows = gtk_window_list_toplevels();
    GtkFileChooserDialog* found = nullptr;
    for (GList* w = windows; w; w = w->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
        found = GTK_FILE_CHOOSER_DIALOG(w->data);
    // Only the list is freed: it holds no references to the windows, and the one found still
    // belongs to GTK.
    g_list_free(windows);
    if (found) return found;
    g_usleep(10000);
  }
  return nullptr;
}

// A filter sees only the fields named in `contains`, so this asks about the display name alone and
// needs no file on disk.
bool admits(GtkFileFilter* filter, const char* name) {
  GtkFileFilterInfo info{};
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = name;
  return gtk_file_filter_filter(filter, &info);
}

// Shows the panel, lets `act` answer the chooser, and answers what the wait received.
template <class Act>
std::optional<vesk::shell::PanelItem> round(const OpenPanelBuilder& builder, Act act) {
  // The panel gets the reply end and the wait end stays here. The panel is a local, so it outlives
  // both the chooser's answer and the wait.
  auto panel = vesk::shell::make_gtk_open_panel();
  auto ends = vesk::shell::panel_channel();
  panel->show(builder, std::move(ends.reply));
  GtkFileChooserDialog* chooser = shown_chooser();
  check(chooser != nullptr, "the chooser appears");
  if (chooser) act(chooser);
  // The wait below does not turn the GTK main loop, so whatever the response left pending has to
  // run first.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  bool broken = false;
  std::optional<vesk::shell::PanelItem> item;
  try {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The predicate turns true after ten seconds, as a bound on a reply that does not come. An
    // exception becomes a failed check, so the remaining rounds still run.
    item = ends.wait.wait([&] { return std::chrono::steady_clock::now() > deadline; }, std::chrono::milliseconds(10));
  } catch (const std::exception&) {
    broken = true;
  }
  check(!broken, "the wait is not broken off");
  return item;
}

}  // namespace

int main() {
  setenv("GTK_USE_PORTAL", "0", 1);  // the chooser itself, not a desktop portal
  // Keeps settings in memory, away from the user's stored ones. Both variables are set before GTK
  // is initialised, so they are in place when it reads them.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  char pattern[] = "/tmp/vesk-gtk-panel-XXXXXX";
  // mkdtemp writes the final name over the X's, which is why the pattern is a writable array and
  // the path is taken from it only afterwards.
  if (!mkdtemp(pattern)) return 1;
  const fs::path folder = pattern;
  // The name is in upper case where the filter says "mp4", so the chosen file itself depends on
  // case being ignored.
  const fs::path talk = folder / "Talk.MP4";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // chooser reads the folder.
  std::ofstream(talk) << "x";

  OpenPanelBuilder filtered;
  filtered.add_filter("Audio, video", {"mp4", "wav", "a*b"});
  auto chosen = round(filtered, [&](GtkFileChooserDialog* chooser) {
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    GSList* filters = gtk_file_chooser_list_filters(files);
    check(g_slist_length(filters) == 1, "one filter");
    if (filters) {
      auto* f = GTK_FILE_FILTER(filters->data);
      check(std::string(gtk_file_filter_get_name(f)) == "Audio, video", "the filter's name");
      check(admits(f, "Talk.MP4") && admits(f, "talk.mp4") && admits(f, "x.Wav"), "any case is admitted");
      // "mp4" has no dot and so no extension, and "x.aXb" would pass if the star in "a*b" were a
      // wildcard.
      check(!admits(f, "talk.mp3") && !admits(f, "mp4") && !admits(f, "x.aXb"), "others are not");
      check(admits(f, "x.a*b"), "a star in an extension is a star");
    }
    g_slist_free(filters);
    // The chooser selects the file once it has read the folder; only then does it accept.
    gtk_file_chooser_set_filename(files, talk.c_str());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // After ten seconds the loop gives up and accepts anyway, so a missing selection shows up as a
    // failed check below and not as a hang.
    for (;;) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      // The name is null until something is selected, and each call returns a new string to be
      // freed.
      gchar* selected = gtk_file_chooser_get_filename(files);
      const bool there = selected && talk == selected;
      g_free(selected);
      if (there || std::chrono::steady_clock::now() > deadline) break;
      g_usleep(10000);
    }
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  });
  check(chosen && chosen->to_local_path() && *chosen->to_local_path() == talk, "the chosen file comes back");

  OpenPanelBuilder bare;
  auto cancelled = round(bare, [](GtkFileChooserDialog* chooser) {
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(chooser));
    check(g_slist_length(filters) == 0, "no filter");
    g_slist_free(filters);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  });
  // An empty item could also come from a broken wait, but `round` reports that as a failure of its
  // own.
  check(!cancelled, "a cancel answers nothing");

  OpenPanelBuilder empty;
  empty.add_filter("Audio, video", {});
  (void)round(empty, [](GtkFileChooserDialog* chooser) {
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(chooser));
    check(g_slist_length(filters) == 1, "an empty filter is still the filter");
    g_slist_free(filters);
    // This is the response GTK gives when the dialog's window is closed. The item is ignored here;
    // `round` still checks that the wait was not broken off.
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_DELETE_EVENT);
  });

  std::error_code ec;
  // With an error code the removal does not throw, so a failed cleanup leaves the result as it is.
  fs::remove_all(folder, ec);
  // The success text has no placeholder, and printf ignores the surplus argument.
  std::fprintf(stderr, failures ? "%d checks failed\n" : "all checks passed\n", failures);
  return failures ? 1 : 0;
}
