// Writes the term tables (see term_tables.h) to the file named by its argument; run by the
// build, whose executable embeds the file.
#include <cstdio>
#include <fstream>

#include "termtables/term_tables.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: termtables_gen OUTPUT\n");
    return 2;
  }
  auto t = termtables::BuildTermTables();
  if (!t) {
    std::fprintf(stderr, "termtables_gen: %s\n", t.error().message().c_str());
    return 1;
  }
  const std::string bytes = termtables::SerializeTermTables(*t);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "termtables_gen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
