/*
 * Hands the program's name to `run_program` and returns its exit status.
 */
#include "program/program.h"

int main(int, char** argv)
{
    return Brevon::run_program(argv[0]);
}
