/*
 * Hands the command line to radioApplyMain and returns its result.
 */
#include "radio_apply.h"

int main(int argc, char **argv)
{
    return radioApplyMain(argc, argv);
}
