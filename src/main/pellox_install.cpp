/*
 * Program entry: runs the installer and returns its result as the exit code.
 */
#include "install/install.h"

int main() { return pellox::install::run_install(); }
