// The program binary as a user meets it: usage text, command-line errors,
// a port that cannot be opened, the view command's snapshots, and the send
// and receive loops against an lrzsz peer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/messages.h"
#include "support/png_snapshot.h"

using namespace pixvane;

namespace {

struct Result {
    int exitCode = -1;
    std::string out, err;
};

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    return text;
}

// Runs the binary in `cwd` with only the given environment (plus PATH),
// standard input from /dev/null.
Result runPixvane(const std::vector<std::string>& words, const std::vector<std::string>& env,
               const std::string& cwd) {
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<std::string> environment = env;
        environment.push_back("PATH=/usr/bin:/bin");
        environment.push_back("PIXVANE_SCREEN=none");
        std::vector<char*> argv{const_cast<char*>(PIXVANE_BINARY)}, envp;
        for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        execve(PIXVANE_BINARY, argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    Result run;
    run.out = readAll(out[0]);  // the error pipe holds little: read it after
    run.err = readAll(err[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Runs the binary with COM1 on one end of a socket pair and an lrzsz peer
// on the other; returns both exit codes.
// The program's console goes to `console` when one is given.
std::pair<int, int> runWithPeer(const std::vector<std::string>& words, const std::string& cwd,
                                const std::vector<std::string>& peer, const std::string& peerCwd,
                                const std::string& console = "/dev/null",
                                const std::string& extraEnv = "") {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    pid_t program = fork();
    if (program == 0) {
        alarm(60);  // a stuck transfer ends the test instead of hanging it
        close(pair[1]);
        if (pair[0] != 3) dup2(pair[0], 3);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> argv{const_cast<char*>(PIXVANE_BINARY)};
        for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        const char* envp[] = {"PATH=/usr/bin:/bin", "PIXVANE_SCREEN=none", "PIXVANE_COM1=fd:3",
                              extraEnv.empty() ? nullptr : extraEnv.c_str(), nullptr};
        execve(PIXVANE_BINARY, argv.data(), const_cast<char**>(envp));
        _exit(127);
    }
    pid_t other = fork();
    if (other == 0) {
        alarm(60);
        close(pair[0]);
        dup2(pair[1], 0);
        dup2(pair[1], 1);
        if (chdir(peerCwd.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        for (const std::string& w : peer) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pair[0]);
    close(pair[1]);
    int programStatus = 0, peerStatus = 0;
    waitpid(program, &programStatus, 0);
    waitpid(other, &peerStatus, 0);
    auto code = [](int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; };
    return {code(programStatus), code(peerStatus)};
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pixvane-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        std::ofstream(dir + "/A.GIF") << "GIF89a";
        std::ofstream(dir + "/B.GIF") << "GIF89a";
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    Result run(const std::vector<std::string>& words, const std::vector<std::string>& env = {}) {
        return runPixvane(words, env, dir);
    }
    std::string dir;
};

TEST_F(CliTest, NoWordsPrintTheBannerAndUsage) {
    Result r = run({});
    std::string usage = msg(20);
    for (uint16_t id = 1008; id <= 1025; ++id) usage += msg(id);
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.exitCode, 1);
}

TEST_F(CliTest, EveryCommandLineErrorIsReportedByteForByte) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> env;
        std::string shown;  // the words after "Command: "
        uint16_t message;
    } cases[] = {
        {{"sx", "A.GIF", "B.GIF"}, {}, "sx A.GIF B.GIF ", 2000},
        {{"-k", "-d"}, {}, "-k -d ", 2001},
        {{"-l", "rz"}, {}, "-l ", 2002},
        {{"rx"}, {}, "rx ", 2003},
        {{"view"}, {}, "view ", 2003},
        {{"sz", "-k", "A.GIF"}, {}, "sz -k ", 2005},
        {{"rx", "*.GIF"}, {}, "rx *.GIF ", 2006},
        {{"rx", "@LIST.TXT"}, {}, "rx @LIST.TXT ", 2007},
        {{"-w1", "bogus", "rz"}, {}, "-w1 bogus ", 2008},
        {{"-p9", "rz"}, {}, "-p9 ", 2009},
        {{"rz"}, {"DSZPORT=0"}, "", 2009},
        {{"-b110", "rz"}, {}, "-b110 ", 2010},
        {{"-cX", "rz"}, {}, "-cX ", 2011},
        {{"-v640,400,16", "view", "A.GIF"}, {}, "-v640,400,16 ", 2012},
        {{"-f", "rz"}, {}, "-f ", 2004},
        // An error among the PIXVANE words shows those words.
        {{"rz"}, {"PIXVANE=-p2 -b7 -k"}, "-p2 -b7 ", 2010},
    };
    for (const Case& c : cases) {
        Result r = run(c.words, c.env);
        // An unknown word also says where the words are explained.
        const std::string help = c.message == 2008 ? "Run pixvane --help for the options and commands.\n" : "";
        EXPECT_EQ(r.out, "Command: " + c.shown + "\nError: " + msg(c.message) + "\n" + help) << c.shown;
        EXPECT_EQ(r.exitCode, 1) << c.shown;
    }
}

// --help and --version are Linux's words only as the one word of the line;
// anywhere else they keep their old meaning (a bad command, a file name).
TEST_F(CliTest, HelpAndVersionOnlyAsTheOneWord) {
    std::string usage = msg(20);
    for (uint16_t id = 1008; id <= 1025; ++id) usage += msg(id);
    Result help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.substr(0, usage.size()), usage);
    EXPECT_NE(help.out.find("man pixvane"), std::string::npos) << help.out;
    Result version = run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "pixvane 1.20\n");

    const struct {
        std::vector<std::string> words;
        std::string shown;
        uint16_t message;
    } others[] = {{{"--help", "rz"}, "--help ", 2008}, {{"sx", "--version"}, "sx --version ", 2005}};
    for (const auto& c : others) {
        Result r = run(c.words);
        EXPECT_EQ(r.exitCode, 1) << c.shown;
        const std::string help = c.message == 2008 ? "Run pixvane --help for the options and commands.\n" : "";
        EXPECT_EQ(r.out, "Command: " + c.shown + "\nError: " + msg(c.message) + "\n" + help);
    }
}

// A -f directory that does not exist is still passed over, but not silently.
TEST_F(CliTest, MissingDirectoryIsDroppedWithAMessage) {
    Result r = run({"-f" + dir + "/nowhere", "-w0", "view", "A.GIF"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Directory " + dir + "/nowhere does not exist: it is not used\n");
}

TEST_F(CliTest, ReportsAvoidStandardOutputWhenItIsTheLine) {
    // Also with the line's own settings after it (telnet, pacing).
    for (const char* line : {"stdio", "stdio,bps=2400", "fd:0,1,telnet,bps=9600"}) {
        Result r = run({"-b110", "rz"}, {std::string("PIXVANE_COM1=") + line});
        EXPECT_EQ(r.out, "") << line;
        EXPECT_EQ(r.err, std::string("Command: -b110 \nError: ") + msg(2010) + "\n") << line;
        EXPECT_EQ(r.exitCode, 1) << line;
    }
}

TEST_F(CliTest, PortThatCannotBeOpenedEndsWithExitCodeOne) {
    Result r = run({"-p2", "rx", "X.GIF"}, {"PIXVANE_COM2=" + dir + "/no/such/device"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE((r.out + r.err).find(dir + "/no/such/device"), std::string::npos) << r.out << r.err;
    struct stat st;
    EXPECT_NE(stat((dir + "/X.GIF").c_str(), &st), 0) << "nothing was received";
}

TEST_F(CliTest, ViewWritesASnapshotAfterEachPicture) {
    std::string samples = std::string(PIXVANE_SOURCE_DIR) + "/samples/";
    Result r = run({"-w0", "-v800", "view", samples + "TILES.GIF", samples + "FRACTAL.GIF"},
                {"PIXVANE_SNAPSHOT=" + dir + "/shot%d.png"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* name : {"/shot1.png", "/shot2.png"}) {
        std::ifstream png(dir + name, std::ios::binary);
        char magic[8] = {};
        png.read(magic, 8);
        EXPECT_EQ(std::string(magic + 1, 3), "PNG") << name;
    }
    struct stat st;
    EXPECT_NE(stat((dir + "/shot3.png").c_str(), &st), 0);
}

// The send loop sends every name and closes the batch, so the peer ends well.
TEST_F(CliTest, SendBatchReachesThePeerWhole) {
    std::string samples = std::string(PIXVANE_SOURCE_DIR) + "/samples/";
    ASSERT_EQ(mkdir((dir + "/peer").c_str(), 0755), 0);
    auto [program, peer] = runWithPeer({"-w0", "-lLOG.TXT", "sb", samples + "TILES.GIF", samples + "FRACTAL.GIF"},
                                       dir, {"rb", "-q"}, dir + "/peer");
    EXPECT_EQ(program, 0);
    EXPECT_EQ(peer, 0);
    for (const char* name : {"TILES.GIF", "FRACTAL.GIF"}) {
        std::string lower = name;
        for (char& c : lower) c = char(std::tolower((unsigned char)c));
        std::string sent = fileText(samples + name), got = fileText(dir + "/peer/" + lower);
        EXPECT_TRUE(got == sent) << name << ": " << got.size() << " bytes arrived of " << sent.size();
    }
}

// The receive loop takes every file of the batch; -d deletes each after its
// log line is written.
TEST_F(CliTest, ReceivedFilesAreLoggedAndDeletedWithMinusD) {
    std::string samples = std::string(PIXVANE_SOURCE_DIR) + "/samples/";
    ASSERT_EQ(mkdir((dir + "/in").c_str(), 0755), 0);
    auto [program, peer] = runWithPeer({"-w0", "-d", "-l" + dir + "/LOG.TXT", "-f" + dir + "/in", "rb"}, dir,
                                       {"sb", "-q", samples + "TILES.GIF", samples + "FRACTAL.GIF"}, dir);
    EXPECT_EQ(program, 0);
    std::string log = fileText(dir + "/LOG.TXT");
    EXPECT_NE(log.find("TILES.GIF"), std::string::npos) << log;
    EXPECT_NE(log.find("FRACTAL.GIF"), std::string::npos) << log;
    struct stat st;
    EXPECT_NE(stat((dir + "/in/TILES.GIF").c_str(), &st), 0);
    EXPECT_NE(stat((dir + "/in/FRACTAL.GIF").c_str(), &st), 0);
}

// Runs the binary with no words on a pseudo-terminal of `rows` rows, types
// `keys` once the pager's prompt shows (if it does), and returns what the
// terminal showed and the exit code.
Result usageOnTerminal(unsigned short rows, const std::string& keys) {
    Result r;
    struct winsize size{};
    size.ws_row = rows;
    size.ws_col = 80;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return r;
    if (pid == 0) {
        const char* argv[] = {PIXVANE_BINARY, nullptr};
        const char* envp[] = {"PATH=/usr/bin:/bin", "PIXVANE_SCREEN=none", "TERM=xterm", nullptr};
        execve(PIXVANE_BINARY, const_cast<char**>(argv), const_cast<char**>(envp));
        _exit(127);
    }
    bool typed = false;
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;  // nothing for 10 s: give up
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // the program ended and closed the terminal
        r.out.append(buffer, size_t(n));
        if (!typed && r.out.find("Press ENTER to continue ") != std::string::npos) {
            typed = true;
            EXPECT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size()));
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The usage pages only on a 25-row text screen: Enter goes on to the
// examples, Ctrl-C ends the usage at the prompt.
TEST(UsagePager, StopsOnlyOnATwentyFiveRowScreen) {
    struct Case {
        unsigned short rows;
        const char* keys;
        bool prompt, examples;
    } cases[] = {{25, "\r", true, true}, {25, "\x03", true, false}, {40, "", false, true}};
    for (const Case& c : cases) {
        Result r = usageOnTerminal(c.rows, c.keys);
        const std::string where = std::to_string(c.rows) + " rows";
        EXPECT_EQ(r.exitCode, 1) << where;
        EXPECT_EQ(r.out.find("Press ENTER to continue ") != std::string::npos, c.prompt) << where << r.out;
        EXPECT_EQ(r.out.find("Examples:") != std::string::npos, c.examples) << where << r.out;
        EXPECT_NE(r.out.find("view"), std::string::npos) << where;  // the basic commands came first
    }
}

// Under a terminal program the line is standard input and output: the keys
// come from the controlling terminal, raw while the program runs and as it
// was once it has ended, whether Esc or a hang-up or termination signal
// ended the transfer.
TEST_F(CliTest, EscOrCtrlCFromTheControllingTerminalAbortsWhenTheLineIsStdio) {
    const struct {
        const char* name;
        int signal;  // 0: the key on the terminal
        char key;
    } cases[] = {{"Esc", 0, '\x1b'}, {"Ctrl-C", 0, '\x03'}, {"SIGTERM", SIGTERM, 0}, {"SIGHUP", SIGHUP, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int line[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
        int master = -1;
        pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(line[1], 0);
            dup2(line[1], 1);
            close(line[0]);
            close(line[1]);
            if (chdir(dir.c_str()) != 0) _exit(127);
            const char* argv[] = {PIXVANE_BINARY, "-w0", "rx", "X.BIN", nullptr};
            const char* envp[] = {"PATH=/usr/bin:/bin", "PIXVANE_SCREEN=none", "PIXVANE_COM1=stdio", "TERM=xterm",
                                  nullptr};
            execve(PIXVANE_BINARY, const_cast<char**>(argv), const_cast<char**>(envp));
            _exit(127);
        }
        close(line[1]);
        // The receiver's first request: the transfer is under way.
        pollfd p{line[0], POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1);
        char request = 0;
        ASSERT_EQ(read(line[0], &request, 1), 1);
        EXPECT_EQ(request, 'C');
        termios mode{};
        bool raw = false;
        for (int i = 0; i < 1000 && !raw; ++i) {
            ASSERT_EQ(tcgetattr(master, &mode), 0);
            raw = !(mode.c_lflag & (ICANON | ECHO));
            if (!raw) usleep(10000);
        }
        ASSERT_TRUE(raw) << "the controlling terminal never became the keyboard";
        if (c.signal) {
            ASSERT_EQ(kill(pid, c.signal), 0);
        } else {
            ASSERT_EQ(write(master, &c.key, 1), 1);
        }
        std::string console;
        char buffer[4096];
        for (;;) {
            pollfd q{master, POLLIN, 0};
            if (poll(&q, 1, 20000) <= 0) break;  // a guard only: the transfer ends long before
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            console.append(buffer, size_t(n));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << console;
        ASSERT_EQ(tcgetattr(master, &mode), 0);
        EXPECT_TRUE(mode.c_lflag & ICANON);
        EXPECT_TRUE(mode.c_lflag & ECHO);
        close(master);
        // The sender was told: the receiver cancelled on the line.
        std::string rest;
        ssize_t n;
        while ((n = recv(line[0], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) rest.append(buffer, size_t(n));
        close(line[0]);
        EXPECT_NE(rest.find("\x18\x18"), std::string::npos);
    }
}

// A GIF that arrives over the line is drawn as it grows: the screen at the
// end holds the same picture that viewing the file from disk draws.
TEST_F(CliTest, ReceivedGifIsOnTheScreenAtTheEnd) {
    std::string samples = std::string(PIXVANE_SOURCE_DIR) + "/samples/";
    ASSERT_EQ(mkdir((dir + "/in").c_str(), 0755), 0);
    auto [program, peer] = runWithPeer({"-w0", "-v1024", "-f" + dir + "/in", "rb"}, dir,
                                       {"sb", "-q", samples + "SUNSET.GIF"}, dir, "/dev/null",
                                       "PIXVANE_SNAPSHOT=" + dir + "/received.png");
    EXPECT_EQ(program, 0);
    EXPECT_EQ(peer, 0);
    Result viewed = run({"-w0", "-v1024", "view", samples + "SUNSET.GIF"},
                        {"PIXVANE_SNAPSHOT=" + dir + "/viewed.png"});
    ASSERT_EQ(viewed.exitCode, 0) << viewed.err;
    Png got = readPng(dir + "/received.png"), want = readPng(dir + "/viewed.png");
    ASSERT_EQ(got.width, 1024);
    ASSERT_EQ(got.height, 768);
    ASSERT_EQ(want.width, 1024);
    // The 640x480 picture sits 1:1 at (252, 184) on this screen.
    EXPECT_TRUE(samePixels(got, want, 252, 184, 640, 480));
    // And it is the picture, not an empty frame: the bundled sunset is far
    // from one colour.
    EXPECT_GT(coloursIn(got, 252, 184, 640, 480), 32u);
}

}  // namespace
