// The manual page renders without warnings and documents every setting the
// program reads; cmake --install puts the program and the page under the
// prefix it is given, and cpack -G DEB packs them for Debian.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Runs a shell command; its standard output, standard error in `err`.
std::string shell(const std::string& command, std::string& err, int& status) {
    // The process id keeps test binaries running side by side apart. Within one process each call
    // reuses the same name, so calls must follow one another, not run on two threads.
    const fs::path errFile = fs::temp_directory_path() / ("pixvane-sh-" + std::to_string(getpid()) + ".err");
    std::string out;
    // The path is wrapped in single quotes, so it must not contain one itself. If popen fails,
    // `err` keeps whatever it held before.
    FILE* p = popen((command + " 2>'" + errFile.string() + "'").c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    // pclose waits for the command, so the error file is complete before it is read. It returns a
    // wait status, not an exit code: exit 1 arrives as 256, and only a clean exit gives 0.
    status = pclose(p);
    std::ifstream in(errFile);
    std::stringstream text;
    text << in.rdbuf();
    err = text.str();
    fs::remove(errFile);
    return out;
}

std::string fileText(const fs::path& path) {
    // A file that cannot be opened reads as an empty string; nothing is thrown.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const fs::path kPage = fs::path(PIXVANE_SOURCE_DIR) / "doc" / "pixvane.1";

TEST(ManualPage, RendersWithoutWarnings) {
    if (access("/usr/bin/man", X_OK) != 0) GTEST_SKIP() << "man is not installed";
    std::string err;
    int status = 0;
    // -l reads the page from the source tree instead of searching the installed ones, and the
    // fixed width keeps line breaks independent of the terminal.
    const std::string text =
        shell("MANPAGER=cat MANWIDTH=80 man --warnings -l '" + kPage.string() + "'", err, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err, "");
    for (const char* heading : {"SYNOPSIS", "COMMANDS", "OPTIONS", "ENVIRONMENT", "CONSOLE", "LOG",
                                "EXIT STATUS", "EXAMPLES", "minicom", "A BBS socket", "A USB serial adapter"})
        EXPECT_NE(text.find(heading), std::string::npos) << heading;
}

// Every PIXVANE_ variable named in the sources is on the page.
TEST(ManualPage, NamesEverySettingTheProgramReads) {
    const std::string page = fileText(kPage);
    // The match needs the opening quote but no closing one, and it stops at the first character
    // that is not a capital letter: "PIXVANE_COM1" yields PIXVANE_COM.
    const std::regex name("\"(PIXVANE_[A-Z]+)");
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(PIXVANE_SOURCE_DIR) / "src")) {
        if (!entry.is_regular_file()) continue;
        const std::string source = fileText(entry.path());
        // The iterator points into `source`, so the text has to stay in a named string for the
        // whole loop.
        for (auto it = std::sregex_iterator(source.begin(), source.end(), name); it != std::sregex_iterator(); ++it)
            names.insert((*it)[1]);
    }
    // Without a lower bound, a pattern or directory that matched nothing would leave the loop
    // below with nothing to check and the test would pass.
    EXPECT_GE(names.size(), 8u);
    for (const std::string& n : names) {
        if (n == "PIXVANE_COM") continue;  // PIXVANE_COM1 ... PIXVANE_COM8
        EXPECT_NE(page.find(n), std::string::npos) << n << " is not in the manual page";
    }
    EXPECT_NE(page.find("PIXVANE_COM1"), std::string::npos);
}

TEST(Install, ProgramAndManualPageGoUnderThePrefix) {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/pixvane-install-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path prefix = pattern;
    std::string err;
    int status = 0;
    shell(std::string("'") + PIXVANE_CMAKE + "' --install '" + PIXVANE_BUILD_DIR + "' --prefix '" + prefix.string() + "'",
          err, status);
    // A failed assertion returns here, before the clean-up, and leaves the directory in /tmp.
    ASSERT_EQ(status, 0) << err;
    const fs::path program = prefix / "bin" / "pixvane";
    const fs::path page = prefix / "share" / "man" / "man1" / "pixvane.1";
    ASSERT_TRUE(fs::exists(program));
    EXPECT_EQ(access(program.c_str(), X_OK), 0);
    EXPECT_EQ(fileText(page), fileText(kPage));
    // The version is compared exactly, newline included; the package test repeats it twice, so a
    // version change touches all three places.
    EXPECT_EQ(shell("'" + program.string() + "' --version", err, status), "pixvane 1.20\n");
    EXPECT_EQ(status, 0);
    fs::remove_all(prefix);
}

// cpack -G DEB: the package holds the program and the page under /usr,
// declares what the program links against, and the program it carries runs.
TEST(Install, DebianPackageHoldsTheProgramThePageAndItsDependencies) {
    if (access("/usr/bin/dpkg-deb", X_OK) != 0) GTEST_SKIP() << "dpkg-deb is not installed";
    char pattern[] = "/tmp/pixvane-deb-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path scratch = pattern;
    // cpack is expected in the same directory as the cmake that configured the build.
    const fs::path cpack = fs::path(PIXVANE_CMAKE).parent_path() / "cpack";
    std::string err;
    int status = 0;
    const std::string made = shell("'" + cpack.string() + "' -G DEB --config '" + PIXVANE_BUILD_DIR +
                                       "/CPackConfig.cmake' -B '" + scratch.string() + "'",
                                   err, status);
    ASSERT_EQ(status, 0) << made << err;
    fs::path deb;
    // Only the top level is searched, because cpack also keeps its staging tree under the -B
    // directory. With no match `deb` stays empty.
    for (const auto& entry : fs::directory_iterator(scratch))
        if (entry.path().extension() == ".deb") deb = entry.path();
    ASSERT_FALSE(deb.empty()) << made;
    const std::string q = "'" + deb.string() + "'";

    const std::string contents = shell("dpkg-deb -c " + q, err, status);
    ASSERT_EQ(status, 0) << err;
    // The newline ties the match to the end of a listing line, so a longer name does not count.
    EXPECT_NE(contents.find("./usr/bin/pixvane\n"), std::string::npos) << contents;
    EXPECT_NE(contents.find("./usr/share/man/man1/pixvane.1"), std::string::npos) << contents;

    // Asked for several fields, dpkg-deb prefixes each value with its name. The expected
    // architecture comes from dpkg on this machine, and its output also supplies the last newline.
    EXPECT_EQ(shell("dpkg-deb -f " + q + " Package Version Architecture", err, status),
              "Package: pixvane\nVersion: 1.20\nArchitecture: " +
                  shell("dpkg --print-architecture", err, status));
    // For a single field dpkg-deb prints the bare value; searching for substrings lets version
    // constraints follow the library names.
    const std::string depends = shell("dpkg-deb -f " + q + " Depends", err, status);
    for (const char* library : {"libc6", "libsdl2-2.0-0", "libpng16-16", "libtelnet2"})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " missing from " << depends;
    EXPECT_NE(shell("dpkg-deb -f " + q + " Description", err, status), "");

    const fs::path root = scratch / "root";
    // -x only unpacks the files, so nothing is installed on the machine and no root rights are
    // needed.
    shell("dpkg-deb -x " + q + " '" + root.string() + "'", err, status);
    ASSERT_EQ(status, 0) << err;
    EXPECT_EQ(fileText(root / "usr" / "share" / "man" / "man1" / "pixvane.1"), fileText(kPage));
    EXPECT_EQ(shell("'" + (root / "usr" / "bin" / "pixvane").string() + "' --version", err, status), "pixvane 1.20\n");
    EXPECT_EQ(status, 0);
    fs::remove_all(scratch);
}

}  // namespace
