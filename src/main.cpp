#include "frame/driver.h"

int main(int argc, char** argv) { return pixvaneMain(argc, argv); }
