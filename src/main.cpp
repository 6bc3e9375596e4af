/*
 * Passes the command line to pixvaneMain() and returns its result as exit status.
 */
#include "frame/driver.h"

int main(int argc, char** argv) { return pixvane::pixvaneMain(argc, argv); }
