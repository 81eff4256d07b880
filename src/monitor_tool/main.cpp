// Entry point of symdyn-monitor.
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "monitor_tool/run.hpp"
#include "safe_files/signal_cleanup.hpp"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // SIGINT and SIGTERM end a watch as the end of its input does (summary and
  // page); anything else (a fit) ends at once, its temporary files removed.
  if (argc > 1 && std::strcmp(argv[1], "watch") == 0) {
    symdyn::monitor_tool::install_stop_signals();
  } else {
    symdyn::safe_files::install_interrupt_cleanup();
  }
  return symdyn::monitor_tool::monitor_main(argc, argv, STDIN_FILENO, std::cout, std::cerr);
}
