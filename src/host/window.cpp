// The SDL2 window that shows the virtual card's screen; the library is
// loaded only when a window opens.
#include "host/window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <vector>


namespace host {

namespace {

// The library is loaded when a window is first opened: a run without one
// (a transfer on a line, a test) never maps it or the dozens of libraries
// it pulls in, which were most of the program's memory and start-up time.
#define PIXVANE_SDL_FUNCTIONS(X)                                                             \
    X(CreateRenderer) X(CreateTexture) X(CreateWindow) X(DestroyRenderer) X(DestroyTexture)  \
    X(DestroyWindow) X(GetDisplayUsableBounds) X(GetError) X(GetWindowWMInfo)                \
    X(InitSubSystem) X(PollEvent) X(Quit) X(QuitSubSystem) X(RenderClear) X(RenderCopy)      \
    X(RenderPresent) X(RenderSetLogicalSize) X(SetHint) X(SetRenderDrawColor)                \
    X(UpdateTexture) X(WasInit)

// Opens a desktop window through SDL functions looked up at run time, copies the client's RGB
// screen into it and hands its key presses back as BIOS key codes. windowOpen loads the library,
// builds window, renderer and texture, and installs an idle hook; from then on the hook and
// windowService both lead to service, which drains events through handle and calls present when a
// frame is due. One function table, one static Window and one set of client callbacks are shared
// throughout, so only one window exists at a time. The table's pointers stay null until loadSdl
// fills them.
struct SdlLibrary {
// decltype does not evaluate its operand, so each pointer takes its exact type from the SDL header
// without making the program link against the library.
#define PIXVANE_SDL_POINTER(name) decltype(&SDL_##name) name = nullptr;
    PIXVANE_SDL_FUNCTIONS(PIXVANE_SDL_POINTER)
#undef PIXVANE_SDL_POINTER
    bool loaded = false;
};
SdlLibrary sdl;

bool loadSdl(std::string& error) {
    if (sdl.loaded) return true;
    // RTLD_NOW makes unresolved symbols fail here, where an error can be reported, and not at some
    // later call.
    void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        error = why ? why : "libSDL2-2.0.so.0 not found";
        return false;
    }
    bool all = true;
// Looks up each listed name with the SDL_ prefix; one missing function clears `all` and so keeps
// `loaded` false.
#define PIXVANE_SDL_LOOKUP(name)                                                 \
    sdl.name = reinterpret_cast<decltype(&SDL_##name)>(dlsym(lib, "SDL_" #name)); \
    all = all && sdl.name;
    PIXVANE_SDL_FUNCTIONS(PIXVANE_SDL_LOOKUP)
#undef PIXVANE_SDL_LOOKUP
    if (!all) {
        error = "libSDL2-2.0.so.0 lacks a function the window needs";
        return false;
    }
    sdl.loaded = true;
    return true;
}

}  // namespace


namespace {

// Uses the steady clock, so setting the system time cannot upset the intervals in service. Only
// differences between two results mean anything.
uint64_t realNanos() {
    using namespace std::chrono;
    return uint64_t(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

// Lets an idle wait wake up on window events instead of the next tick.
struct DisplaySource : pc::WaitSource {
    // Stays -1 unless windowOpen finds an X11 display.
    int fd = -1;
    int pollFd() const override { return fd; }
};

struct Window {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int width = 0, height = 0;
    uint64_t shownVersion = 0;
    uint64_t lastPresent = 0;
    uint64_t lastPump = 0;
    uint64_t presents = 0;
    // Asks for a redraw even when the client's screen version has not moved, as after the window
    // was uncovered or resized.
    bool dirty = true;
    bool waitSourceAdded = false;
    DisplaySource source;
};

// The Window is static, so the address of its `source` stays valid while the client holds it as a
// wait source.
Window& win() {
    static Window w;
    return w;
}

WindowClient client;

void service(bool force, bool pumpAlways);

// Before the program sleeps: always empty the event queue, so that the
// display's descriptor wakes the sleep only for new events.
void idleHook() { service(false, true); }

// Uploads the client's picture and shows it. `dirty` and `shownVersion` are settled only after a
// real draw, so a frame skipped here is tried again by a later service call.
void present() {
    Window& w = win();
    std::vector<uint8_t> rgb = client.screenRgb();
    // The picture must have three bytes a pixel at the size given to windowOpen: 720 by 350 needs
    // 756000 bytes. Anything else would make UpdateTexture read with the wrong pitch or past the
    // end.
    if (rgb.size() != size_t(w.width) * w.height * 3) return;
    sdl.UpdateTexture(w.texture, nullptr, rgb.data(), w.width * 3);
    sdl.SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
    // Blackens the bars left at the sides when the window's shape differs from the picture's.
    sdl.RenderClear(w.renderer);
    sdl.RenderCopy(w.renderer, w.texture, nullptr, nullptr);
    sdl.RenderPresent(w.renderer);
    w.shownVersion = client.screenVersion();
    w.lastPresent = realNanos();
    w.dirty = false;
    ++w.presents;
}

void handle(const SDL_Event& e) {
    switch (e.type) {
    case SDL_QUIT:
        client.pushKey(0x011B, 0);  // closing the window is the abort key
        break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        // Key releases go to another window once the focus is lost, so a Shift or Ctrl held at
        // that moment would otherwise stay down for the program.
        case SDL_WINDOWEVENT_FOCUS_LOST: client.setShiftState(0); break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED: win().dirty = true; break;
        default: break;
        }
        break;
    case SDL_KEYDOWN: {
        unsigned mod = e.key.keysym.mod;
        // The shift state is updated even when the key has no BIOS code, which is how a press of
        // Shift alone reaches the client. The key itself carries only the low four bits (Shift,
        // Ctrl, Alt), without the Num and Caps Lock bits.
        client.setShiftState(biosShiftState(mod));
        if (uint16_t code = biosKeyCode(e.key.keysym.scancode, mod)) client.pushKey(code, biosShiftState(mod) & 0x0F);
        break;
    }
    case SDL_KEYUP:
        client.setShiftState(biosShiftState(e.key.keysym.mod));
        break;
    default:
        break;
    }
}

}  // namespace

bool windowOpen(int width, int height, const WindowClient& given, std::string& error) {
    // Must come before `client` is replaced, because closing takes the hook and wait source back
    // from the client that received them.
    windowClose();
    client = given;
    Window& w = win();
    if (!loadSdl(error)) return false;
    // The virtual PC handles SIGINT/SIGTERM itself.
    sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Nearest-pixel scaling keeps the pixels sharp. SDL reads this hint when a texture is created,
    // so it has to be set before CreateTexture.
    sdl.SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    if (sdl.InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = sdl.GetError();
        return false;
    }
    // Start smaller when the screen does not fit the display; the window can
    // be resized and the picture keeps its shape.
    int ww = width, wh = height;
    SDL_Rect usable;
    if (sdl.GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0 &&
        (ww > usable.w || wh > usable.h)) {
        // The smaller ratio fits both sides and keeps the shape: 1280 by 1024 on a usable 1920 by
        // 1000 gives 0.9765625, hence 1250 by 1000.
        double s = std::min(double(usable.w) / ww, double(usable.h) / wh);
        ww = std::max(1, int(ww * s));
        wh = std::max(1, int(wh * s));
    }
    w.window = sdl.CreateWindow("Pixvane", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ww, wh,
                                SDL_WINDOW_RESIZABLE);
    if (w.window) w.renderer = sdl.CreateRenderer(w.window, -1, 0);
    // Falls back to software drawing when the default choice yields no renderer.
    if (w.window && !w.renderer) w.renderer = sdl.CreateRenderer(w.window, -1, SDL_RENDERER_SOFTWARE);
    if (w.renderer) {
        // Drawing stays in picture coordinates whatever the window's size; SDL scales and centres
        // the result.
        sdl.RenderSetLogicalSize(w.renderer, width, height);
        w.texture = sdl.CreateTexture(w.renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                      width, height);
    }
    // One test covers all three steps, since the texture stays null if the window or renderer
    // failed. The error text is fetched before windowClose, whose SDL calls could replace it.
    if (!w.texture) {
        error = sdl.GetError();
        windowClose();
        return false;
    }
    w.width = width;
    w.height = height;
    w.dirty = true;
    SDL_SysWMinfo info;
    // SDL requires the caller's version in this field before GetWindowWMInfo.
    SDL_VERSION(&info.version);
#if defined(SDL_VIDEO_DRIVER_X11)
    if (sdl.GetWindowWMInfo(w.window, &info) && info.subsystem == SDL_SYSWM_X11 && info.info.x11.display) {
        w.source.fd = ConnectionNumber(info.info.x11.display);
        client.addWaitSource(&w.source);
        w.waitSourceAdded = true;
    }
#endif
    // The hook goes in once the window is complete, and the forced call then draws the first frame
    // without waiting for a change.
    client.setIdleHook(idleHook);
    windowService(true);
    return true;
}

void windowClose() {
    Window& w = win();
    // With nothing open this returns before any SDL pointer is used, so windowOpen can call it
    // before the library is loaded.
    if (!w.window && !w.renderer) return;
    client.setIdleHook(nullptr);
    // The client must stop polling the descriptor before SDL shuts the display connection it
    // belongs to.
    if (w.waitSourceAdded) client.removeWaitSource(&w.source);
    w.waitSourceAdded = false;
    w.source.fd = -1;
    if (w.texture) sdl.DestroyTexture(w.texture);
    if (w.renderer) sdl.DestroyRenderer(w.renderer);
    if (w.window) sdl.DestroyWindow(w.window);
    w.texture = nullptr;
    w.renderer = nullptr;
    w.window = nullptr;
    sdl.QuitSubSystem(SDL_INIT_VIDEO);
    // WasInit(0) reports every subsystem still running, so SDL is shut down completely only when
    // no other part is in use.
    if (sdl.WasInit(0) == 0) sdl.Quit();  // also lets go of its D-Bus connection
}

bool windowIsOpen() { return win().window != nullptr; }

void windowService(bool force) { service(force, false); }

namespace {

// `pumpAlways` lifts only the limit on reading events; `force` lifts the frame limit as well.
void service(bool force, bool pumpAlways) {
    Window& w = win();
    if (!w.window) return;
    // The idle poll comes here thousands of times a second in a busy
    // transfer; a few hundred looks at the display are plenty.
    uint64_t now = realNanos();
    // At most one look every 4 ms, or about 250 a second.
    if (!force && !pumpAlways && now - w.lastPump < 4000000) return;
    w.lastPump = now;
    SDL_Event e;
    while (w.window && sdl.PollEvent(&e)) handle(e);
    // Handling an event calls into the client, so the window is checked again before anything is
    // drawn.
    if (!w.window) return;
    bool changed = w.dirty || w.shownVersion != client.screenVersion();
    // Caps unforced drawing at 30 frames a second. A change that comes too early is not lost:
    // `changed` stays true until present has drawn it.
    if (force || (changed && now - w.lastPresent >= 1000000000ull / 30)) present();
}

}  // namespace

// Runs on across windows, as closing does not reset it.
uint64_t windowPresentCount() { return win().presents; }

// ---------------------------------------------------------------- keys
uint8_t biosShiftState(unsigned mod) {
    uint8_t s = 0;
    if (mod & KMOD_RSHIFT) s |= 0x01;
    if (mod & KMOD_LSHIFT) s |= 0x02;
    if (mod & KMOD_CTRL) s |= 0x04;
    if (mod & KMOD_ALT) s |= 0x08;
    if (mod & KMOD_NUM) s |= 0x20;
    if (mod & KMOD_CAPS) s |= 0x40;
    return s;
}

// Returns the scan code in the high byte and the character in the low byte, or 0 for a key without
// a code, which handle does not push. `sc` is a key position, so the US layout applies whatever
// the host's keyboard layout.
uint16_t biosKeyCode(int sc, unsigned mod) {
    const bool shift = mod & KMOD_SHIFT, ctrl = mod & KMOD_CTRL, alt = mod & KMOD_ALT;
    auto code = [](int scan, int ch) { return uint16_t((scan << 8) | (ch & 0xFF)); };

    // Letters: BIOS scan codes of a..z.
    static const uint8_t letterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                           0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                           0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) {
        int i = sc - SDL_SCANCODE_A, scan = letterScan[i];
        // Alt is tested before Ctrl and leaves the character 0. Ctrl gives 1 to 26: Ctrl-C has
        // scan code 0x2E and i = 2, so the result is 0x2E03.
        if (alt) return code(scan, 0);
        if (ctrl) return code(scan, i + 1);
        // Shift and Caps Lock cancel each other out: with both on, the letter is lower case.
        bool upper = shift != bool(mod & KMOD_CAPS);
        return code(scan, (upper ? 'A' : 'a') + i);
    }
    // Digits and punctuation: scan code, plain and shifted character.
    struct Key { int sdl, scan; char plain, shifted; };
    static const Key keys[] = {
        {SDL_SCANCODE_1, 0x02, '1', '!'}, {SDL_SCANCODE_2, 0x03, '2', '@'},
        {SDL_SCANCODE_3, 0x04, '3', '#'}, {SDL_SCANCODE_4, 0x05, '4', '$'},
        {SDL_SCANCODE_5, 0x06, '5', '%'}, {SDL_SCANCODE_6, 0x07, '6', '^'},
        {SDL_SCANCODE_7, 0x08, '7', '&'}, {SDL_SCANCODE_8, 0x09, '8', '*'},
        {SDL_SCANCODE_9, 0x0A, '9', '('}, {SDL_SCANCODE_0, 0x0B, '0', ')'},
        {SDL_SCANCODE_MINUS, 0x0C, '-', '_'}, {SDL_SCANCODE_EQUALS, 0x0D, '=', '+'},
        {SDL_SCANCODE_LEFTBRACKET, 0x1A, '[', '{'}, {SDL_SCANCODE_RIGHTBRACKET, 0x1B, ']', '}'},
        {SDL_SCANCODE_SEMICOLON, 0x27, ';', ':'}, {SDL_SCANCODE_APOSTROPHE, 0x28, '\'', '"'},
        {SDL_SCANCODE_GRAVE, 0x29, '`', '~'}, {SDL_SCANCODE_BACKSLASH, 0x2B, '\\', '|'},
        {SDL_SCANCODE_COMMA, 0x33, ',', '<'}, {SDL_SCANCODE_PERIOD, 0x34, '.', '>'},
        {SDL_SCANCODE_SLASH, 0x35, '/', '?'}, {SDL_SCANCODE_SPACE, 0x39, ' ', ' '},
    };
    for (const Key& k : keys) {
        if (k.sdl != sc) continue;
        if (alt) return code(k.scan, 0);
        // Caps Lock has no effect here. Shift-2 gives 0x0340, scan code 0x03 with '@'.
        return code(k.scan, shift ? k.shifted : k.plain);
    }
    switch (sc) {
    case SDL_SCANCODE_ESCAPE: return code(0x01, 0x1B);
    case SDL_SCANCODE_BACKSPACE: return code(0x0E, 0x08);
    case SDL_SCANCODE_TAB: return shift ? code(0x0F, 0) : code(0x0F, 0x09);
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return ctrl ? code(0x1C, 0x0A) : code(0x1C, 0x0D);
    case SDL_SCANCODE_UP: return code(0x48, 0);
    case SDL_SCANCODE_DOWN: return code(0x50, 0);
    case SDL_SCANCODE_LEFT: return code(0x4B, 0);
    case SDL_SCANCODE_RIGHT: return code(0x4D, 0);
    case SDL_SCANCODE_HOME: return code(0x47, 0);
    case SDL_SCANCODE_END: return code(0x4F, 0);
    case SDL_SCANCODE_PAGEUP: return code(0x49, 0);
    case SDL_SCANCODE_PAGEDOWN: return code(0x51, 0);
    case SDL_SCANCODE_INSERT: return code(0x52, 0);
    case SDL_SCANCODE_DELETE: return code(0x53, 0);
    default: break;
    }
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F10) {
        int i = sc - SDL_SCANCODE_F1;  // F1 0x3B, Shift 0x54, Ctrl 0x5E, Alt 0x68
        // Alt outranks Ctrl, and Ctrl outranks Shift. Shift-F8 is 0x54 + 7, so 0x5B00.
        int base = alt ? 0x68 : ctrl ? 0x5E : shift ? 0x54 : 0x3B;
        return code(base + i, 0);
    }
    // F11 and F12 need their own bases because their codes do not follow on from F10's. Ctrl-F12
    // is 0x89 + 1, so 0x8A00.
    if (sc == SDL_SCANCODE_F11 || sc == SDL_SCANCODE_F12) {
        int i = sc - SDL_SCANCODE_F11;
        int base = alt ? 0x8B : ctrl ? 0x89 : shift ? 0x87 : 0x85;
        return code(base + i, 0);
    }
    return 0;
}

}  // namespace host
