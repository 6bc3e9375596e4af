// The program's spine: start-up, the run loops and shut-down.
#pragma once

int pixvaneMain(int argc, char** argv);
