// A scratch directory mapped as DOS drive D: and made the current
// directory for one test; everything is put back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// Makes a fresh directory under /tmp, names it as drive D: in PIXVANE_DRIVES and enters it; the
// destructor goes back, restores the variable and deletes the tree. The helpers work from the host
// side on names relative to root. Working directory and environment belong to the whole process,
// so live instances may only nest, last made first destroyed.
class DosScratch {
public:
    std::string root;  // host path, no trailing '/'

    DosScratch() {
        char tmpl[] = "/tmp/pixvane-scratchXXXXXX";
        char real[PATH_MAX];
        if (!mkdtemp(tmpl) || !realpath(tmpl, real)) {
            ADD_FAILURE() << "no scratch directory";
            return;
        }
        // Set only on success: an empty root tells the destructor that there is no tree to delete.
        root = real;
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd)) oldCwd = cwd;
        // Copied before setenv below, which may invalidate getenv's pointer. hadDrives tells an
        // unset variable from an empty one.
        if (const char* d = getenv("PIXVANE_DRIVES")) {
            hadDrives = true;
            oldDrives = d;
        }
        setenv("PIXVANE_DRIVES", ("C=/,D=" + root).c_str(), 1);
        if (chdir(root.c_str()) != 0) ADD_FAILURE() << "cannot enter " << root;
    }
    ~DosScratch() {
        if (!oldCwd.empty() && chdir(oldCwd.c_str()) != 0) ADD_FAILURE() << "cannot return";
        if (hadDrives) setenv("PIXVANE_DRIVES", oldDrives.c_str(), 1);
        else unsetenv("PIXVANE_DRIVES");
        if (!root.empty() && system(("rm -rf '" + root + "'").c_str()) != 0)
            ADD_FAILURE() << "cannot remove " << root;
    }

    // Host path of a name inside the scratch tree.
    std::string at(const std::string& relative) const { return root + "/" + relative; }
    // Makes one level only, so parents come first.
    void dir(const std::string& relative) const { mkdir(at(relative).c_str(), 0755); }
    void file(const std::string& relative, const std::string& bytes = "") const {
        std::ofstream(at(relative), std::ios::binary) << bytes;
    }
    bool exists(const std::string& relative) const { return access(at(relative).c_str(), F_OK) == 0; }
    std::string read(const std::string& relative) const {
        std::ifstream in(at(relative), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string oldCwd, oldDrives;
    bool hadDrives = false;
};
