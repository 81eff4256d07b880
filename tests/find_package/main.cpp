// Uses a few installed headers and symbols; exits 0 when they link and work.
#include <util/scc_util.hpp>

int main() { return SCC_UTIL__::trim("  ok  ", " ") == "ok" && random_seed() != 0 ? 0 : 1; }
