// A scan child over the stand-in sound model, whose scores a test can predict from the sound
// (loud sound below about 2.7 kHz scores high): the day's tests that need a piece of tone
// judged speech start this in place of the program. `scan_stand_in --vesk-scan <piece>`.
#include <string>
#include <vector>

#include "capture/day_model.h"
#include "capture/day_scan.h"
#include "platform/system/child_process.h"
#include "tools/sound_model/writer.h"

int main(int argc, char** argv) {
  vesk::capture::SoundClassifier stand_in(vesk::tools::stand_in_model());
  return vesk::capture::scan_child_main(vesk::platform::program_arguments(argc, argv), stand_in) ? 0 : 2;
}
