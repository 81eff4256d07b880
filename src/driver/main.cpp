// Entry point of symdyn-quantize.
#include <iostream>

#include "driver/run.hpp"

int main(int argc, char** argv) { return symdyn::quantize::quantize_main(argc, argv, std::cout, std::cerr); }
