// A sound player that records every call. A sound lasts as long as its WAV image's data
// chunk says, on the given clock; starting one while another still plays cuts that one off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "common/clock.h"
#include "platform/system/sound.h"

namespace vesk::platform {

class SimSoundPlayer final : public SoundPlayer {
 public:
  explicit SimSoundPlayer(Clock& clock = system_clock()) : clock_(clock) {}

  struct Played {
    const uint8_t* image = nullptr;
    std::vector<uint8_t> bytes;  // a copy of the image as it was passed
    uint32_t flags = 0;
    Nanos started{0};
    Nanos length{0};  // 0 when the image is no WAV file the player reads
    bool cut_off = false;  // a later sound started before this one ended
  };

  bool play_sound(const uint8_t* image, size_t size, uint32_t flags) override;

  std::vector<Played> calls() const;
  // The index of the call whose sound plays now, if any.
  std::optional<size_t> current() const;
  // Later calls answer this, until set back.
  void refuse(bool on);

 private:
  Clock& clock_;
  mutable std::mutex mutex_;
  std::vector<Played> calls_;
  bool refuse_ = false;
};

}  // namespace vesk::platform
