// The VGA's DAC ports (3C7h read index, 3C8h write index, 3C9h data) and the
// input status port 3DAh with the vertical retrace bit.
#include "pc/graphics.h"
#include "pc/machine.h"

namespace pc {

namespace {

// Emulates the colour-register and retrace ports of a VGA. A write to 3C7h or 3C8h picks an entry
// and restarts at red; three accesses to 3C9h then move red, green and blue, after which the index
// steps on by itself. Reading and writing keep separate indexes and component counters, so neither
// disturbs the other's place.
class VgaPorts : public PortDevice {
public:
    uint8_t in(uint16_t port) override {
        switch (port) {
        case 0x3C7: return readMode_ ? 3 : 0;  // DAC state
        case 0x3C8: return writeIndex_;
        case 0x3C9: {
            uint8_t rgb[3];
            getDacEntry(readIndex_, rgb);
            uint8_t v = rgb[readComponent_];
            if (++readComponent_ == 3) {
                readComponent_ = 0;
                ++readIndex_;
            }
            return v;
        }
        case 0x3DA: return verticalRetrace() ? 0x09 : 0x00;  // retrace also blanks: bit 0 too
        default: return 0xFF;
        }
    }
    void out(uint16_t port, uint8_t value) override {
        switch (port) {
        case 0x3C7:
            readIndex_ = value;
            readComponent_ = 0;
            readMode_ = true;
            break;
        case 0x3C8:
            writeIndex_ = value;
            writeComponent_ = 0;
            readMode_ = false;
            break;
        case 0x3C9:
            // Components wait here until the third arrives, so a half-written entry never reaches
            // the DAC. The mask keeps six bits: 64 becomes 0.
            pending_[writeComponent_] = value & 63;
            if (++writeComponent_ == 3) {
                writeComponent_ = 0;
                setDacEntry(writeIndex_, pending_[0], pending_[1], pending_[2]);
                ++writeIndex_;
            }
            break;
        default: break;
        }
    }

private:
    uint8_t readIndex_ = 0, writeIndex_ = 0;
    int readComponent_ = 0, writeComponent_ = 0;
    bool readMode_ = false;
    uint8_t pending_[3] = {};
};

VgaPorts& vga() {
    static VgaPorts device;
    return device;
}

}  // namespace

void installVgaPorts() {
    unmapPorts(&vga());
    // Covers 3C7h to 3C9h in one run; 3DAh lies apart and needs its own mapping.
    mapPorts(0x3C7, 3, &vga());
    mapPorts(0x3DA, 1, &vga());
}

}  // namespace pc
