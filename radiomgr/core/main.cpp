// The vem daemon's process entry.
#include "hvxVemCommon.h"

int main(int argc, char **argv) { return vemMain(argc, argv); }
