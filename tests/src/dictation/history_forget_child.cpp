// The forget kill test's child: forgets the dictations named on its command line from the
// history in <data>, one after the other, and after each one that succeeded prints its id on
// its own line.
#include <unistd.h>

#include <string>

#include "src/dictation/forget.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::filesystem::path data = argv[1];
  vesk::dictation::History history;
  for (int i = 2; i < argc; ++i) {
    const std::string id = argv[i];
    if (!vesk::dictation::forget_dictation(history, data, id, "A")) return 1;
    const std::string said = id + "\n";
    if (::write(STDOUT_FILENO, said.data(), said.size()) != static_cast<ssize_t>(said.size())) return 1;
  }
  return 0;
}
