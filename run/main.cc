// Pelko keeps a filebase in line with the disk. It takes no arguments: its
// settings file lies beside it.
#include "run/run_driver.h"

int main(int, char** argv) { return runPelko(argv[0]); }
