// Stems a word list with the Snowball library, one "language<TAB>word<TAB>stem" line per word:
// the reference the pages' JavaScript stemmers are tested against.
//
//   stem_golden WORDS            writes the lines to standard output
//   stem_golden WORDS GOLDEN     exits 1 when GOLDEN differs from what WORDS gives
//
// WORDS holds one "language<TAB>word" per line (UTF-8, lower case); empty lines and lines
// starting with "#" are skipped.

#include <libstemmer.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

struct StemmerFree {
  void operator()(sb_stemmer* s) const { sb_stemmer_delete(s); }
};
using StemmerPtr = std::unique_ptr<sb_stemmer, StemmerFree>;

bool stem_all(std::istream& words, std::ostream& out) {
  std::map<std::string, StemmerPtr> stemmers;
  std::string line;
  int number = 0;
  while (std::getline(words, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const auto tab = line.find('\t');
    if (tab == std::string::npos) {
      std::cerr << "stem_golden: line " << number << " has no tab\n";
      return false;
    }
    const std::string language = line.substr(0, tab);
    const std::string word = line.substr(tab + 1);
    auto& stemmer = stemmers[language];
    if (!stemmer) stemmer.reset(sb_stemmer_new(language.c_str(), "UTF_8"));
    if (!stemmer) {
      std::cerr << "stem_golden: line " << number << ": no stemmer for " << language << "\n";
      return false;
    }
    const auto* stem = sb_stemmer_stem(stemmer.get(), reinterpret_cast<const sb_symbol*>(word.data()),
                                       static_cast<int>(word.size()));
    if (!stem) {
      std::cerr << "stem_golden: out of memory\n";
      return false;
    }
    out << language << '\t' << word << '\t'
        << std::string(reinterpret_cast<const char*>(stem),
                       static_cast<std::size_t>(sb_stemmer_length(stemmer.get())))
        << '\n';
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: stem_golden WORDS [GOLDEN]\n";
    return 2;
  }
  std::ifstream words(argv[1]);
  if (!words) {
    std::cerr << "stem_golden: cannot read " << argv[1] << "\n";
    return 2;
  }
  std::ostringstream out;
  if (!stem_all(words, out)) return 2;
  if (argc == 2) {
    std::cout << out.str();
    return 0;
  }
  std::ifstream golden_file(argv[2], std::ios::binary);
  if (!golden_file) {
    std::cerr << "stem_golden: cannot read " << argv[2] << "\n";
    return 2;
  }
  std::ostringstream golden;
  golden << golden_file.rdbuf();
  if (golden.str() != out.str()) {
    std::cerr << "stem_golden: " << argv[2] << " differs from the stems of " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
