/*
 * Hands the command line to the desktop shell and returns its exit status.
 */
#include "shell/application.hpp"

int main(int argc, char** argv) {
  return halcyonbay::app::run(argc, argv);
}
