// Each system's side of the system ports' contract tables: the port as this system has it, and
// a way to plant what a row reads. Here the rigs hold the simulations and plant into them; on
// Windows they hold the adapters and plant for real (values under a key of the user's that the
// rig makes and deletes, a child process that has ended), so the same rows hold on both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/system/opener.h"
#include "platform/system/processes.h"
#include "platform/system/registry.h"
#include "platform/system/sound.h"

namespace vesk::platform::rigs {

class RegistryRig {
 public:
  virtual ~RegistryRig() = default;
  virtual const Registry& registry() const = 0;
  // The key under HKEY_CURRENT_USER that holds what the rig plants (empty until then).
  virtual std::string key() const = 0;
  // A REG_SZ value of exactly these units (no NUL added), or a REG_DWORD, under key().
  virtual void plant_text_units(std::string_view name, const std::u16string& units) = 0;
  virtual void plant_dword(std::string_view name, uint32_t value) = 0;
  // Registers a URL scheme of the rig's own: a key of its name directly under
  // HKEY_CLASSES_ROOT with an empty "URL Protocol" value. Answers the scheme.
  virtual std::string plant_url_scheme() = 0;
};

// The machine's "SOFTWARE\Microsoft\Windows NT\CurrentVersion" holds "CurrentBuild" in either
// rig (on Windows, the system's own).
std::unique_ptr<RegistryRig> make_registry_rig();

class ProcessRig {
 public:
  virtual ~ProcessRig() = default;
  virtual const ProcessTable& table() const = 0;
  // This test's own process and its image path as the system names it.
  virtual uint32_t own_pid() const = 0;
  virtual std::u16string own_image_path() const = 0;
  // A process that ran and has ended (on Windows, a child the rig started and waited for).
  virtual uint32_t gone_pid() = 0;
};

std::unique_ptr<ProcessRig> make_process_rig();

class SoundRig {
 public:
  virtual ~SoundRig() = default;
  virtual SoundPlayer& player() = 0;
};

std::unique_ptr<SoundRig> make_sound_rig();

class OpenerRig {
 public:
  virtual ~OpenerRig() = default;
  virtual Opener& opener() = 0;
  // Whether this system has a handler for "ms-settings:" addresses. Where it has one, opening a
  // page really opens Windows Settings, which a test run does not do.
  virtual bool opens_settings_pages() const = 0;
};

// The sim rig's opener has no handler for anything, as a machine without Windows Settings.
std::unique_ptr<OpenerRig> make_opener_rig();

}  // namespace vesk::platform::rigs
