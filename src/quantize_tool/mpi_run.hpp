// symdyn-quantize across the ranks of an MPI job: rank 0 reads the dataset and
// writes the results, every rank scores its share of each sample's pairs.
#pragma once

#include <ostream>

namespace symdyn::quantize_tool {

// Whether an MPI launcher (mpirun or mpiexec of Open MPI or MPICH, Slurm's
// srun) started this process. A process started otherwise runs plainly,
// without initializing MPI.
bool started_by_mpi_launcher();

// The whole tool as one rank of MPI_COMM_WORLD; initializes and finalizes MPI.
// Every rank parses the command line; rank 0 alone loads and checks the
// dataset, prints to `out` and `err` and writes the result files, and every
// rank returns rank 0's exit status. A failure on one rank during the search
// aborts the whole job (non-zero status, no result files).
int quantize_mpi_main(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace symdyn::quantize_tool
