/*
 * Entry point: the whole program runs inside the library's run.
 */
#include "lib/run.hpp"

int main() { tamsel::lib::run(); }
