/*
 * Swaps descriptor 1 for an unlinked temporary file, so that writes through stdio or straight to
 * the descriptor land there, then reads the file back from its start. Stdio is flushed before each
 * switch, which keeps buffered text on its own side. A negative file_ means nothing is being
 * captured.
 */
#include "capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace pcctl {

StdoutCapture::StdoutCapture() {
    std::fflush(stdout);
    char path[] = "/tmp/pcctl_out_XXXXXX";
    file_ = mkstemp(path);
    if (file_ < 0) {
        return;  // nothing captured: output goes straight through
    }
    // The name goes at once; the open descriptor keeps the file alive until it is closed.
    unlink(path);
    saved_ = dup(1);
    if (saved_ < 0 || dup2(file_, 1) < 0) {
        close(file_);
        file_ = -1;
    }
}

StdoutCapture::~StdoutCapture() {
    if (saved_ >= 0) {
        take();
    }
}

size_t StdoutCapture::mark() {
    std::fflush(stdout);
    if (file_ < 0) {
        return 0;
    }
    const off_t pos = lseek(file_, 0, SEEK_CUR);
    return pos < 0 ? 0 : static_cast<size_t>(pos);
}

std::string StdoutCapture::take() {
    std::fflush(stdout);
    std::string text;
    if (file_ < 0) {
        return text;
    }
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
    lseek(file_, 0, SEEK_SET);
    char buf[4096];
    for (;;) {
        const ssize_t n = read(file_, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    close(file_);
    file_ = -1;
    return text;
}

}  // namespace pcctl
