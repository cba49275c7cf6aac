/*
 * Passes the command line to `run`, whose result becomes the exit status.
 */
#include "kovra_desktop/app.hpp"

int main(int argc, char** argv) { return kovra_desktop_lib::run(argc, argv); }
