/*
 * Program entry: runs the driver in its "/386" mode and returns its exit code.
 */
#include "run/driver.h"

int main(int argc, char** argv) { return pellox::run_main(argc, argv, "/386"); }
