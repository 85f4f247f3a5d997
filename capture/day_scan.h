// The scan worker's entry: a child copy of the program started as `vesk --vesk-scan <piece>`
// classifies one all-day piece and prints one JSON line.
#pragma once

#include <string>
#include <vector>

namespace vesk::capture {

// Answers whether the command line (program path first) asks for the scan worker; when it
// does, the scan has run by the time this returns. Runs before anything of the application
// exists.
bool scan_child_main(const std::vector<std::string>& argv);

// Classifies one piece and prints its `Scanned` line on standard output.
void scan_piece(const std::string& path);

}  // namespace vesk::capture
