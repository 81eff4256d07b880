// Entry point of symdyn-quantize.
#include <iostream>

#include "quantize_tool/run.hpp"
#include "safe_files/signal_cleanup.hpp"

#ifdef SYMDYN_MPI
#include "quantize_tool/mpi_run.hpp"
#endif

int main(int argc, char** argv) {
  // An interrupted run removes its temporary result files before it ends.
  symdyn::safe_files::install_interrupt_cleanup();
#ifdef SYMDYN_MPI
  // Under an MPI launcher the ranks share the scoring; started plainly, the
  // same binary runs as one process without MPI.
  if (symdyn::quantize_tool::started_by_mpi_launcher()) {
    return symdyn::quantize_tool::quantize_mpi_main(argc, argv, std::cout, std::cerr);
  }
#endif
  return symdyn::quantize_tool::quantize_main(argc, argv, std::cout, std::cerr);
}
