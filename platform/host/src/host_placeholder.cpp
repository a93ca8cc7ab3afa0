#include "pc_host.h"
extern "C" void pc_host_reset(void) {}
