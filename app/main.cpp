/*
 * Hands the arguments to programMain and returns its result as the exit code.
 */
#include "app/ProgramEntry.h"

int main(int argc, char** argv)
{
    return programMain(argc, argv);
}
