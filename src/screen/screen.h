// Graphics set-up, shut-down and the idle step.
#pragma once

class ScreenDevice;
class FittedGifView;

extern ScreenDevice* screenDevice;   // null before set-up
int setUpGraphics();                 // 1 ready, 0 no mode (message 1732 printed)
void shutDownGraphics();
void idleStep(int idleFlag);
// Writes the PIXVANE_SNAPSHOT picture for file number n (the %d form);
// n = 0 is the end-of-program snapshot.
void snapshotScreen(int fileNumber);
