// The kill test's child: appends large said records to the history in <data> until it is
// killed, and after each append that succeeded prints the record's id on its own line.
#include <unistd.h>

#include <string>

#include "src/dictation/history.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::filesystem::path data = argv[1];
  const std::string tag = argv[2];
  // Large enough that the system copies it in many pieces, so a kill can land inside a write.
  const std::string text(64 * 1024, 'w');
  vesk::dictation::History history;
  for (uint64_t n = 0;; ++n) {
    const std::string id = tag + "-d" + std::to_string(n);
    if (!vesk::dictation::append_said(history, data, {id, "A", "s", text, "en", {}, {}})) return 1;
    const std::string said = id + "\n";
    if (::write(STDOUT_FILENO, said.data(), said.size()) != static_cast<ssize_t>(said.size())) return 1;
  }
}
