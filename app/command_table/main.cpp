// Writes the command table the page's tests read: halcyonbay_command_table <output file>.

#include <cstdio>
#include <fstream>
#include <iostream>

#include "lib/command_table_json.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: halcyonbay_command_table <output file>\n";
    return 2;
  }
  const std::string text = halcyonbay::lib::command_table_json();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "could not write " << argv[1] << "\n";
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
