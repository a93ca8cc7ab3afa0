// Capture of what the code under test prints on standard output or standard error.
#ifndef PC_CAPTURE_H
#define PC_CAPTURE_H

#include <cstdio>
#include <string>

namespace pctest {

// Redirects a descriptor (1 or 2) into a temporary file from construction to take().
class Capture {
  public:
    explicit Capture(int fd = 1);
    ~Capture();
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;
    // Flushes stdio, restores the descriptor and returns everything written meanwhile.
    std::string take();

  private:
    int fd_;
    int saved_;
    int file_;
    bool active_;
};

// Runs fn with standard output captured and returns the text.
template <typename Fn>
std::string capture_stdout(Fn &&fn) {
    Capture c(1);
    fn();
    return c.take();
}

template <typename Fn>
std::string capture_stderr(Fn &&fn) {
    Capture c(2);
    fn();
    return c.take();
}

// Everything in an open stdio file, read from its start.
std::string read_all(FILE *f);

}  // namespace pctest

#endif  // PC_CAPTURE_H
