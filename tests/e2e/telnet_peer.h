// The far end of a telnet link for the end-to-end tests, on libtelnet: it
// stands between a raw peer (lrzsz) and the program's `fd:N,telnet` link,
// turning the stream into telnet and back. It asks for an option that must
// be refused, and puts commands and subnegotiations between the data, so
// only a link that keeps them from the program gets a file through. Without
// `binary` it refuses BINARY and speaks NVT: CR NUL for a bare CR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct telnet_t;
union telnet_event_t;

class TelnetPeer {
public:
    explicit TelnetPeer(bool binary);
    ~TelnetPeer();
    TelnetPeer(const TelnetPeer&) = delete;
    TelnetPeer& operator=(const TelnetPeer&) = delete;

    // Bytes from the program: the data for the raw peer is appended to `out`.
    void fromProgram(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
    // Bytes from the raw peer, to go to the program as telnet.
    void fromPeer(const uint8_t* data, size_t size);
    // Everything queued for the program (data, commands, answers).
    std::vector<uint8_t> takeForProgram();

    bool echoRefused() const { return echoRefused_; }
    bool programAskedForBinary() const { return askedBinary_; }

private:
    static void onEvent(telnet_t*, telnet_event_t* event, void* self);
    void sendData(const uint8_t* data, size_t size);

    telnet_t* telnet_;
    bool binary_;
    std::vector<uint8_t> forProgram_;
    std::vector<uint8_t>* forPeer_ = nullptr;
    bool afterCr_ = false;
    size_t sinceCommand_ = 0;
    bool echoRefused_ = false, askedBinary_ = false;
};
