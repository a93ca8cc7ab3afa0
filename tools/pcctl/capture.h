// Captures what the library prints on standard output, so that pcctl can lay it out.
#ifndef PCCTL_CAPTURE_H
#define PCCTL_CAPTURE_H

#include <cstddef>
#include <string>

namespace pcctl {

// Redirects descriptor 1 into a temporary file from construction to take().
class StdoutCapture {
  public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;
    // Bytes written so far (flushes stdio first).
    size_t mark();
    // Restores standard output and returns everything written meanwhile.
    std::string take();

  private:
    int saved_ = -1;
    int file_ = -1;
};

}  // namespace pcctl

#endif  // PCCTL_CAPTURE_H
