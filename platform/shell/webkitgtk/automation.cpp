/*
 * Answers WebKit when a WebDriver session starts: automation_started gives the session the
 * program's name and version, then connects automation_view, which hands over the main window's
 * view on request. Both get the host's State as their untyped pointer.
 */
#include "common/diag.h"
#include "platform/shell/webkitgtk/host.h"

namespace vesk::shell {

namespace {

// The web view a new automation browsing context gets: the main window's.
WebKitWebView* automation_view(WebKitAutomationSession*, gpointer p) {
  auto* s = static_cast<WebKitBackend::State*>(p);
  auto w = s->window("main");
  // A null answer means the main window is gone or has no view.
  if (!w || !w->view()) return nullptr;
  (void)w->show();
  return w->view();
}

}  // namespace

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
  auto* s = static_cast<WebKitBackend::State*>(p);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, s->options.app_name.c_str());
  webkit_application_info_set_version(info, s->options.version[0], s->options.version[1], s->options.version[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), s);
  diag("automation: a WebDriver session has started");
}

}  // namespace vesk::shell
