/*
 * Points a descriptor at an unlinked temporary file and later puts it back, so that text written
 * meanwhile can be returned as a string.
 */
#include "pc_capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace pctest {

Capture::Capture(int fd) : fd_(fd), saved_(-1), file_(-1), active_(false) {
    // Text buffered earlier belongs to the old destination, so it is flushed before the descriptor
    // changes.
    std::fflush(stdout);
    std::fflush(stderr);
    char path[] = "/tmp/pc_capture_XXXXXX";
    file_ = mkstemp(path);
    if (file_ < 0) {
        std::abort();
    }
    unlink(path);
    saved_ = dup(fd_);
    dup2(file_, fd_);
    active_ = true;
}

Capture::~Capture() {
    if (active_) {
        take();
    }
    if (file_ >= 0) {
        close(file_);
    }
}

std::string Capture::take() {
    if (!active_) {
        return {};
    }
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_, fd_);
    close(saved_);
    active_ = false;
    std::string text;
    char buf[4096];
    // The captured writes went through a duplicate that shares its offset with file_, which
    // therefore stands at the end.
    lseek(file_, 0, SEEK_SET);
    for (;;) {
        const ssize_t n = read(file_, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

std::string read_all(FILE *f) {
    std::string s;
    std::rewind(f);
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        s.append(buf, n);
    }
    return s;
}

}  // namespace pctest
