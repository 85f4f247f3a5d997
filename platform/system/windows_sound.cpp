#include <windows.h>
#include <mmsystem.h>

#include "platform/system/sound.h"

namespace vesk::platform {
namespace {

static_assert(kSndAsync == SND_ASYNC && kSndNoDefault == SND_NODEFAULT && kSndMemory == SND_MEMORY);

class WindowsSoundPlayer final : public SoundPlayer {
 public:
  bool play_sound(const uint8_t* image, size_t size, uint32_t flags) override {
    // Without SND_MEMORY the pointer would be read as a file's or a sound's name. The system
    // reads an image in memory by the lengths its headers state; one that does not lie within
    // the bytes handed over is refused here rather than read past its end.
    if (!(flags & kSndMemory) || !wav_length(image, size)) return false;
    return PlaySoundW(reinterpret_cast<LPCWSTR>(image), nullptr, DWORD(flags)) != FALSE;
  }
};

}  // namespace

std::unique_ptr<SoundPlayer> make_system_sound_player(Clock&) { return std::make_unique<WindowsSoundPlayer>(); }

}  // namespace vesk::platform
