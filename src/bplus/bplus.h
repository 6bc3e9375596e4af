// CompuServe B+.
#pragma once

int bpRun();
