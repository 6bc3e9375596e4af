// The scripted B+ host of the tests over standard input and output, so a
// benchmark can put a paced, noisy line between it and the program.
//
//   bplus_host [--no-plus] [--quiet-ms N] download FILE
//   bplus_host [--no-plus] [--quiet-ms N] upload NAME OUT
//
// After the transfer it prints one line of JSON on standard error: the
// seconds from the terminal's first ENQ reply to the end, the data bytes,
// and the host's counts of NAKs, resynchronisations and packets sent again.
// Exit code 0 when every phase was played.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "support/bp_host.h"

using namespace pixvane;

namespace {

using Clock = std::chrono::steady_clock;

int usage() {
    std::fprintf(stderr, "usage: bplus_host [--no-plus] [--quiet-ms N] download FILE | upload NAME OUT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool plus = true;
    int quietMs = 3000;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (!std::strcmp(argv[i], "--no-plus")) plus = false;
        else if (!std::strcmp(argv[i], "--quiet-ms") && i + 1 < argc) quietMs = std::atoi(argv[++i]);
        else return usage();
    }
    if (i >= argc) return usage();
    const std::string mode = argv[i];
    BpHost host;
    std::string out;
    size_t payload = 0;
    if (plus) host.plus();
    if (mode == "download" && i + 1 < argc) {
        std::ifstream in(argv[i + 1], std::ios::binary);
        if (!in) return usage();
        BpHost::Bytes content{std::istreambuf_iterator<char>(in), {}};
        payload = content.size();
        const std::string path = argv[i + 1];
        host.download(path.substr(path.find_last_of('/') + 1), content);
    } else if (mode == "upload" && i + 2 < argc) {
        host.upload(argv[i + 1]);
        out = argv[i + 2];
    } else {
        return usage();
    }

    BpHost::Bytes pending;
    host.emit = [&](const BpHost::Bytes& b) { pending.insert(pending.end(), b.begin(), b.end()); };
    fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
    Clock::time_point started{}, finished{};
    bool seen = false;
    for (;;) {
        if (!seen && host.enqReplies > 0) {
            seen = true;
            started = Clock::now();
        }
        if (host.finished && finished == Clock::time_point{}) finished = Clock::now();
        if (host.finished && pending.empty()) break;
        pollfd fds[2] = {{0, POLLIN, 0}, {1, short(pending.empty() ? 0 : POLLOUT), 0}};
        const int ready = poll(fds, 2, quietMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            host.quiet();
            continue;
        }
        if (fds[1].revents & POLLOUT) {
            const ssize_t n = write(1, pending.data(), pending.size());
            if (n > 0) pending.erase(pending.begin(), pending.begin() + n);
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            uint8_t buffer[4096];
            const ssize_t n = read(0, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t k = 0; k < n; ++k) host.feed(buffer[k]);
        }
    }
    if (!out.empty()) {
        std::ofstream o(out, std::ios::binary);
        o.write(reinterpret_cast<const char*>(host.uploaded.data()), std::streamsize(host.uploaded.size()));
        payload = host.uploaded.size();
    }
    const double seconds = host.finished ? std::chrono::duration<double>(finished - started).count() : -1;
    std::fprintf(stderr,
                 "{\"finished\": %s, \"seconds\": %.3f, \"bytes\": %zu, \"naks_sent\": %d, \"naks_received\": %d, "
                 "\"resyncs\": %d, \"resent\": %d, \"max_in_flight\": %u, \"crc\": %s}\n",
                 host.finished ? "true" : "false", seconds, payload, host.naksSent, host.naksReceived, host.resyncs,
                 host.resent, host.maxInFlight, host.crc ? "true" : "false");
    return host.finished ? 0 : 1;
}
