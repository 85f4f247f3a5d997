// asset_table <distribution folder> <output .cpp> <function name>
// Writes the C++ source of the asset table; the output is replaced only when its text changes,
// so an unchanged front end does not rebuild the program.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/asset_table/builder.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: asset_table <distribution folder> <output .cpp> <function name>\n");
    return 2;
  }
  auto table = vesk::tools::build_table(argv[1]);
  if (!table) {
    std::fprintf(stderr, "asset_table: %s\n", table.error().c_str());
    return 1;
  }
  std::string text = vesk::tools::generated_source(*table, argv[3]);
  {
    std::ifstream old(argv[2], std::ios::binary);
    std::stringstream have;
    have << old.rdbuf();
    if (old && have.str() == text) return 0;
  }
  std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      std::fprintf(stderr, "asset_table: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "asset_table: cannot move %s to %s\n", tmp.c_str(), argv[2]);
    return 1;
  }
  std::fprintf(stderr, "asset_table: %zu assets, %zu scripts\n", table->assets.size(), table->script_hashes.size());
  return 0;
}
