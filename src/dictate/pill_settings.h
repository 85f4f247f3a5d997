// The pill's settings events: the dictation language and the dictation microphone.
#pragma once

#include <string>

#include "src/dictate/state.h"

namespace vesk::dictate {

// Payload {code}: one of the accepted codes becomes the dictation language.
void on_pill_language(Dictate& state, const std::string& payload);
// Payload {name}: a text that is not blank becomes the chosen microphone; null clears it.
void on_pill_mic(Dictate& state, const std::string& payload);

}  // namespace vesk::dictate
