#include <cstdarg>
#include <cstdio>

#include "codex.h"

extern "C" void codex_error_print(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}
