// Cost of the time-slice release: a busy program (activity noted before
// each release) must not be slowed; an idle one must cost no CPU.
// Build and run after building pixvane_core:
//   g++ -O2 -std=c++20 -Isrc bench/pc/release_bench.cpp build/libpixvane_core.a
//       $(pkg-config --libs sdl2) -lpng -lutil -o /tmp/release_bench
//   /tmp/release_bench
#include "pc/machine.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
int main() {
    setenv("PIXVANE_TERMINAL", "0", 1); setenv("PIXVANE_SCREEN", "none", 1);
    pc::boot();
    const int n = 2000000;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) { pc::noteActivity(); pc::releaseTimeSlice(); }
    auto t1 = std::chrono::steady_clock::now();
    double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / n;
    auto s = pc::sliceStats();
    printf("busy release: %.1f ns each, idle waits %llu of %llu\n", ns, (unsigned long long)s.idleWaits, (unsigned long long)s.releases);
    // idle: 2 seconds of releases
    clock_t c0 = clock(); auto w0 = std::chrono::steady_clock::now(); unsigned long k = 0;
    while (std::chrono::steady_clock::now() - w0 < std::chrono::seconds(2)) { pc::releaseTimeSlice(); ++k; }
    printf("idle: %lu releases in 2 s, CPU %.3f s\n", k, double(clock() - c0) / CLOCKS_PER_SEC);
    pc::shutdown();
}
