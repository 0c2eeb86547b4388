/*
 * Process entry kept apart from hvxSdkToolMain, which the fuzz target calls directly.
 */
#include "hvxSdkTool.h"

int main(int argc, char **argv)
{
    return hvxSdkToolMain(argc, argv);
}
