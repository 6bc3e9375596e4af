// Under a private Xvfb server: the window shows exactly the pixels of the
// screen (and so of its PNG snapshot), and window events reach the BIOS
// keyboard. Skipped where Xvfb or xwd is missing.
#include <gtest/gtest.h>
#include <SDL.h>
#include <png.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/settings.h"
#include "host/window.h"
#include "pc/graphics.h"
#include "pc/machine.h"
#include "screen/screen.h"
#include "screen/status_panel.h"
#include "serial/timing.h"

using namespace pixvane;

namespace {

bool executable(const char* path) { return ::access(path, X_OK) == 0; }

// Starts Xvfb on the given display; it writes the number when it is ready,
// and ends at once when another server holds that display. It never resets:
// a server resets when its last client leaves (the probe below), and a
// connection made while it does is refused, which a loaded machine hits.
pid_t startXvfb(int number, std::string& display) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        std::string fd = std::to_string(fds[1]);
        std::string name = ":" + std::to_string(number);
        ::execl("/usr/bin/Xvfb", "Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0",
                "1280x1024x24", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    char buffer[32] = {};
    ssize_t n = pid > 0 ? ::read(fds[0], buffer, sizeof buffer - 1) : -1;
    ::close(fds[0]);
    if (n <= 0) {
        if (pid > 0) ::kill(pid, SIGTERM), ::waitpid(pid, nullptr, 0);
        return -1;
    }
    display = ":" + std::string(buffer, size_t(n));
    while (!display.empty() && (display.back() == '\n' || display.back() == ' ')) display.pop_back();
    return pid;
}

uint32_t be32(const std::vector<uint8_t>& d, size_t at) {
    return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

// The window's contents as RGB, captured by xwd.
std::vector<uint8_t> captureWindow(const std::string& display, int& width, int& height) {
    std::string cmd = "/usr/bin/xwd -silent -display " + display + " -name Pixvane";
    std::vector<uint8_t> d;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        uint8_t buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) d.insert(d.end(), buffer, buffer + n);
        ::pclose(p);
    }
    if (d.size() < 100) return {};
    uint32_t headerSize = be32(d, 0), bpp = be32(d, 44), bytesPerLine = be32(d, 48);
    uint32_t byteOrder = be32(d, 28), masks[3] = {be32(d, 56), be32(d, 60), be32(d, 64)};
    uint32_t colours = be32(d, 76);
    width = int(be32(d, 16));
    height = int(be32(d, 20));
    size_t data = headerSize + size_t(colours) * 12;
    if (bpp != 32 || d.size() < data + size_t(bytesPerLine) * height) return {};
    std::vector<uint8_t> rgb;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &d[data + size_t(y) * bytesPerLine + size_t(x) * 4];
            uint32_t v = byteOrder ? be32(d, size_t(p - d.data()))
                                   : uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            for (uint32_t m : masks) {
                int shift = __builtin_ctz(m);
                rgb.push_back(uint8_t((v & m) >> shift));
            }
        }
    return rgb;
}

struct Xvfb {
    std::string display;
    pid_t pid = -1;
    void stop() {
        if (pid > 0) ::kill(pid, SIGTERM), ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~Xvfb() { stop(); }
};

// Whether the display in DISPLAY takes a connection: once Xvfb has written
// its number, it does.
bool reachable() {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    SDL_Quit();
    return true;
}

// Counts the window's expose events as SDL queues them (the window takes
// them off the queue itself).
int countExposes(void* count, SDL_Event* event) {
    if (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_EXPOSED) ++*static_cast<int*>(count);
    return 0;
}

void windowScenario() {
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);  // no GL driver that keeps memory to the end
    // A display number of our own, so that servers started at the same time
    // by other runs of this test on the machine never race for the first free
    // one; a number already taken makes Xvfb end, and we try the next.
    Xvfb xvfb;
    const int first = 200 + int(::getpid() % 4000);
    for (int attempt = 0; attempt < 5; ++attempt) {
        xvfb.stop();
        xvfb.pid = startXvfb(first + attempt, xvfb.display);
        if (xvfb.pid < 0) continue;
        setenv("DISPLAY", xvfb.display.c_str(), 1);
        if (reachable()) break;
    }
    ASSERT_GT(xvfb.pid, 0) << "Xvfb did not start";
    ASSERT_TRUE(reachable()) << "no Xvfb server could be reached: " << SDL_GetError();
    const std::string& display = xvfb.display;
    setenv("PIXVANE_SCREEN", "window", 1);
    setenv("PIXVANE_TERMINAL", "0", 1);
    auto shot = std::filesystem::temp_directory_path() / ("pixvane-xvfb-" + std::to_string(::getpid()) + ".png");
    setenv("PIXVANE_SNAPSHOT", shot.c_str(), 1);
    pc::shutdown();
    resetTiming();
    pc::useSimulatedClock(1000);
    pc::boot();
    resetSettings();
    settings.greyScale = true;  // no palette animation while we look
    pc::setCardModes("");

    static int exposes;  // outlives a failed assertion, as the watch may
    exposes = 0;
    SDL_AddEventWatch(countExposes, &exposes);
    ASSERT_EQ(setUpGraphics(), 1);
    ASSERT_TRUE(host::windowIsOpen());
    addTransferListener(&statusPanelListener());   // as set-up registers it
    transferEvent::fileNamed("XVFB.GIF");
    host::windowService(true);
    // Redrawn only after a change (this part needs real time: the window
    // is redrawn at most 30 times a second). The loops count their turns,
    // each at least 5 ms, so a busy machine only makes them slower.
    auto pollFor = [](int milliseconds, const std::function<bool()>& done) {
        for (int i = 0; i < milliseconds / 5 && !done(); ++i) {
            ::usleep(5000);
            host::windowService();
        }
    };
    // The first expose, whenever the server sends it, redraws it once more.
    pollFor(30000, [] { return exposes > 0; });
    ASSERT_GT(exposes, 0) << "the window was never exposed";
    host::windowService(true);
    uint64_t presents = host::windowPresentCount();
    pollFor(100, [] { return false; });
    EXPECT_EQ(host::windowPresentCount(), presents) << "redrawn without a change (exposes: " << exposes << ")";
    pc::putPixel(0, 0, 15);
    pollFor(1000, [&] { return host::windowPresentCount() > presents; });
    EXPECT_EQ(host::windowPresentCount(), presents + 1);

    std::vector<uint8_t> screen = pc::screenRgb();
    int w = 0, h = 0;
    std::vector<uint8_t> shown;
    for (int attempt = 0; attempt < 5 && shown != screen; ++attempt) {
        host::windowService(true);
        shown = captureWindow(display, w, h);
    }
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_TRUE(shown == screen) << "the window differs from the screen";

    // Keys typed into the window and closing it reach the BIOS keyboard.
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = SDL_SCANCODE_S;
    SDL_PushEvent(&key);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    host::windowService(true);
    ASSERT_TRUE(pc::keyWaiting());
    EXPECT_EQ(pc::readKey(), 0x1F73);
    ASSERT_TRUE(pc::keyWaiting());
    EXPECT_EQ(pc::readKey(), 0x011B);

    SDL_DelEventWatch(countExposes, &exposes);
    shutDownGraphics();
    EXPECT_FALSE(host::windowIsOpen());
    // The snapshot written at the end is the same picture.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, shot.c_str()));
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> png(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, png.data(), 0, nullptr));
    EXPECT_TRUE(png == shown) << "the snapshot differs from the window";

    std::filesystem::remove(shot);
    clearTransferListeners();
    pc::setCardModes(nullptr);
    pc::shutdown();
    unsetenv("PIXVANE_SNAPSHOT");
    setenv("PIXVANE_SCREEN", "none", 1);
}

TEST(WindowUnderXvfb, ShowsTheScreenAndFeedsKeys) {
    if (!executable("/usr/bin/Xvfb") || !executable("/usr/bin/xwd")) GTEST_SKIP() << "no Xvfb or xwd";
#if defined(__SANITIZE_ADDRESS__)
    // The X, D-Bus and GL libraries keep allocations for the life of the
    // process; they are not ours to free.
    __lsan_disable();
#endif
    windowScenario();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
}

}  // namespace
