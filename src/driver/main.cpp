// Entry point of symdyn-quantize.
#include <iostream>

#include "driver/run.hpp"

#include "driver/staged_files.hpp"

int main(int argc, char** argv) {
  // An interrupted run removes its temporary result files before it ends.
  symdyn::quantize::install_interrupt_cleanup();
  return symdyn::quantize::quantize_main(argc, argv, std::cout, std::cerr);
}
