/*
 * Hands the arguments over and returns the result as exit status.
 */
#include "tools/quillfold/cli.h"

int main(int argc, char** argv) { return quillfold_main(argc, argv); }
