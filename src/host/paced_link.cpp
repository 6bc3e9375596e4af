// The `,bps=N` link setting: writes to the wrapped link are cut to what a
// wire of that speed would have sent by now. While the pacing holds bytes
// back the link reports no descriptor to wait for writing (the socket itself
// would be writable at once and wake every idle wait) but says when it will
// have room for most of the slack's worth again, and the program sleeps
// until then; the rest of the slack covers the wake-up, so the rate stays
// even.
#include "host/paced_link.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

namespace pc::host {

namespace {

constexpr char kSuffix[] = ",bps=";

// Nanoseconds a wire at `bps` takes for `count` bytes of ten bits each.
uint64_t wireNanos(uint64_t count, uint32_t bps) { return count * 10000000000ull / bps; }

uint64_t steadyNanos() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

class PacedLink final : public Link {
public:
    PacedLink(std::unique_ptr<Link> inner, uint32_t bps, SteadyNanos clock)
        : inner_(std::move(inner)), pacer_(bps), clock_(clock ? clock : steadyNanos) {}

    long read(uint8_t* buffer, size_t max) override { return inner_->read(buffer, max); }
    long write(const uint8_t* buffer, size_t count) override {
        uint64_t now = clock_();
        size_t allowed = size_t(std::min<uint64_t>(count, pacer_.allowance(now)));
        if (allowed == 0) return 0;
        long n = inner_->write(buffer, allowed);
        if (n > 0) pacer_.spent(uint64_t(n), now);
        return n;
    }
    ModemLines modemLines() override { return inner_->modemLines(); }
    void setSpeed(uint32_t bps) override { inner_->setSpeed(bps); }
    void setHardwareFlow(bool on) override { inner_->setHardwareFlow(on); }
    void setDtr(bool on) override { inner_->setDtr(on); }
    void setRts(bool on) override { inner_->setRts(on); }
    void setBreak(bool on) override { inner_->setBreak(on); }
    int pollFd() const override { return inner_->pollFd(); }
    short pollEvents() const override { return inner_->pollEvents(); }
    bool ready() const override { return inner_->ready(); }
    // The socket is worth waiting on only once the pacing would let a good
    // piece through: a byte's room comes every byte time, and a wait woken
    // for each would spin.
    int pollWriteFd() const override { return pacer_.roomIn(clock_()) == 0 ? inner_->pollWriteFd() : -1; }
    uint64_t writeRoomInNanos() const override { return pacer_.roomIn(clock_()); }
    bool tellsHangUp() const override { return inner_->tellsHangUp(); }
    uint32_t currentSpeed() const override { return inner_->currentSpeed(); }
    std::string describe() const override {
        return inner_->describe() + kSuffix + std::to_string(pacer_.bps());
    }
    uint32_t pacedBitsPerSecond() const override { return pacer_.bps(); }
    std::string describeUnpaced() const override { return inner_->describe(); }
    bool usesStdout() const override { return inner_->usesStdout(); }
    bool usesTerminal() const override { return inner_->usesTerminal(); }
    bool usesStdin() const override { return inner_->usesStdin(); }

private:
    std::unique_ptr<Link> inner_;
    LinePacer pacer_;
    SteadyNanos clock_;
};

}  // namespace

uint64_t LinePacer::allowance(uint64_t now) const {
    // The wire is idle from `start` on; what fits before now + slack may go.
    uint64_t start = std::max(busyUntil_, now);
    uint64_t limit = now + kSlackNanos;
    if (start >= limit) return 0;
    return (limit - start) * bps_ / 10000000000ull;
}

uint64_t LinePacer::roomIn(uint64_t now) const {
    // Room comes as the wire sends: wake when most of the slack is free, so
    // one write takes a good piece and the wire never runs dry in between.
    const uint64_t useful = busyUntil_ > kSlackNanos / 4 ? busyUntil_ - kSlackNanos / 4 : 0;
    return useful > now ? useful - now : 0;
}

void LinePacer::spent(uint64_t count, uint64_t now) {
    busyUntil_ = std::max(busyUntil_, now) + wireNanos(count, bps_);
}

bool hasPaceSuffix(const std::string& value, std::string& inner, uint32_t& bps, std::string& error) {
    size_t comma = value.rfind(',');
    if (comma == std::string::npos) return false;
    const size_t n = sizeof kSuffix - 1;
    if (value.size() - comma < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower((unsigned char)value[comma + i]) != kSuffix[i]) return false;
    inner = value.substr(0, comma);
    std::string digits = value.substr(comma + n);
    bps = 0;
    bool number = !digits.empty() && digits.size() <= 7 &&
                  std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    unsigned long speed = number ? std::strtoul(digits.c_str(), nullptr, 10) : 0;
    if (speed < 50 || speed > 4000000) error = "bps= takes a speed from 50 to 4000000 bit/s";
    else bps = uint32_t(speed);
    return true;
}

std::unique_ptr<Link> makePacedLink(std::unique_ptr<Link> inner, uint32_t bps, SteadyNanos clock) {
    return std::make_unique<PacedLink>(std::move(inner), bps, clock);
}

}  // namespace pc::host
