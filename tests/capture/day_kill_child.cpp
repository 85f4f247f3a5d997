// Run by the journal kill test: `day_kill_child <day folder> <k>` writes the journal of day 0,
// then the journal of day 1 with the process killed just before the k-th file call
// of that write. Exits 0 when the second write went through whole.
#include <cstdlib>
#include <memory>

#include "platform/system/child_process.h"
#include "tests/capture/day_fixtures.h"

int main(int argc, char** argv) {
  using namespace vesk::capture;
  if (argc != 3) return 64;
  DayState a = testing::sample_day(0);
  a.folder = argv[1];
  if (!write_journal(a)) return 2;

  const int kill_at = std::atoi(argv[2]);
  int call = 0;
  auto seam = std::make_shared<testing::SeamFiles>();
  seam->before = [&](const std::string&) -> std::optional<std::string> {
    if (++call == kill_at) vesk::platform::kill_this_process();
    return std::nullopt;
  };
  DayState b = testing::sample_day(1);
  b.folder = argv[1];
  b.files = seam;
  return write_journal(b) ? 0 : 3;
}
