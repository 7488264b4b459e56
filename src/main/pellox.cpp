/*
 * Program entry: hands the command line to the driver with the "/286" mode argument.
 */
#include "run/driver.h"

int main(int argc, char** argv) { pellox::run_main(argc, argv, "/286"); }
