/*
 * The shipped executable: the program with default options.
 */
#include "app/run.hpp"

int main() { return tessel::native_entry({}); }
