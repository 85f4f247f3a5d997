#include "platform/shell/desktop.h"

#include "common/environment.h"
#include "platform/system/library.h"

namespace vesk::shell {

// The module's file name beside the program, written by the build ("" when it builds none).
extern const char* const kDesktopModuleFile;

namespace {

DesktopRefusal unusable(std::string why) {
  return {DesktopRefusal::Kind::unusable, "the desktop host cannot be loaded: " + std::move(why)};
}

}  // namespace

bool desktop_available() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (environment_value(name)) return true;
  return false;
}

Result<DesktopHost, DesktopRefusal> open_desktop_host(DesktopOptions options) {
  if (!*kDesktopModuleFile)
    return DesktopRefusal{DesktopRefusal::Kind::none_built, "this build has no desktop shell (WebKitGTK)"};
  // Looked for beside the program only: the host is part of this build, never a library of
  // the same name elsewhere.
  auto module = platform::SharedLibrary::open(kDesktopModuleFile);
  if (!module) return unusable(module.error());
  const auto* entry = static_cast<const DesktopEntry*>(module->find(kDesktopEntryName));
  if (!entry) return unusable(std::string(kDesktopModuleFile) + " has no " + kDesktopEntryName);
  if (entry->interface != kDesktopInterface || entry->options_size != sizeof(DesktopOptions) ||
      entry->host_size != sizeof(DesktopHost) || !entry->open)
    return unusable(std::string(kDesktopModuleFile) + " was built for another version of the program");
  auto host = entry->open(std::move(options));
  if (!host) return DesktopRefusal{DesktopRefusal::Kind::no_display, host.error()};
  // The module stays loaded for the rest of the process: the host's code runs until the end.
  return std::move(*host);
}

}  // namespace vesk::shell
