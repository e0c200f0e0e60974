/*
 * Program entry: passes argc and argv to run and returns its status.
 */
#include "HostApplication.h"

int main(int argc, char** argv) { return velmora::host::run(argc, argv); }
