// Entry point of symdyn-monitor.
#include <unistd.h>

#include <iostream>

#include "monitor_tool/run.hpp"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  symdyn::monitor_tool::install_stop_signals();
  return symdyn::monitor_tool::monitor_main(argc, argv, STDIN_FILENO, std::cout, std::cerr);
}
