// The rigs of the system ports' contract tables on a host without the Windows facilities: the
// simulations, planted directly.
#include "platform/system/sim_processes.h"
#include "platform/system/sim_registry.h"
#include "platform/system/sim_sound.h"
#include "tests/platform/system_rigs.h"

namespace vesk::platform::rigs {
namespace {

// Text, DWORD values and key() share this path, so a row that reads under key() finds exactly what
// was planted.
constexpr const char* kKey = R"(Software\Vesk contract test 4242)";

class SimRegistryRig final : public RegistryRig {
 public:
  // The machine value is planted here, so a row can read it before it plants anything itself.
  SimRegistryRig() {
    registry_.set_text(RegistryRoot::local_machine, R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion)", "CurrentBuild",
                       "19045");
  }
  const Registry& registry() const override { return registry_; }
  std::string key() const override { return kKey; }
  void plant_text_units(std::string_view name, const std::u16string& units) override {
    registry_.set_text_units(RegistryRoot::current_user, kKey, name, units);
  }
  void plant_dword(std::string_view name, uint32_t value) override {
    registry_.set_dword(RegistryRoot::current_user, kKey, name, value);
  }
  std::string plant_url_scheme() override {
    // The scheme goes under its own root, apart from kKey, so it never shows up among the values
    // planted under key().
    registry_.set_text(RegistryRoot::classes_root, "vesk-contract", "URL Protocol", "");
    return "vesk-contract";
  }

 private:
  SimRegistry registry_;
};

class SimProcessRig final : public ProcessRig {
 public:
  SimProcessRig() { table_.set_image_path(kOwn, R"(C:\Vesk\tests\platform_tests.exe)"); }
  const ProcessTable& table() const override { return table_; }
  uint32_t own_pid() const override { return kOwn; }
  std::u16string own_image_path() const override { return u"C:\\Vesk\\tests\\platform_tests.exe"; }
  // Adding the entry and then removing it leaves an id the table once knew and no longer holds. A
  // repeated call gives 4246 again.
  uint32_t gone_pid() override {
    table_.set_image_path(kChild, R"(C:\Vesk\tests\child_probe.exe)");
    table_.remove(kChild);
    return kChild;
  }

 private:
  // The two ids must differ, or gone_pid() would remove the rig's own process from the table.
  static constexpr uint32_t kOwn = 4242, kChild = 4246;
  SimProcesses table_;
};

class SimSoundRig final : public SoundRig {
 public:
  SoundPlayer& player() override { return player_; }

 private:
  // Declared before player_, which is built on it and reads the time from it, so the clock is made
  // first and destroyed last.
  FakeClock clock_;
  SimSoundPlayer player_{clock_};
};

class SimOpenerRig final : public OpenerRig {
 public:
  // The failure is set before opener() can hand the port out, so even the first call meets it.
  SimOpenerRig() { opener_.set_failure(opener_failure_text(31)); }
  Opener& opener() override { return opener_; }
  bool opens_settings_pages() const override { return false; }

 private:
  SimOpener opener_;
};

}  // namespace

std::unique_ptr<RegistryRig> make_registry_rig() { return std::make_unique<SimRegistryRig>(); }
std::unique_ptr<ProcessRig> make_process_rig() { return std::make_unique<SimProcessRig>(); }
std::unique_ptr<SoundRig> make_sound_rig() { return std::make_unique<SimSoundRig>(); }
std::unique_ptr<OpenerRig> make_opener_rig() { return std::make_unique<SimOpenerRig>(); }

}  // namespace vesk::platform::rigs
