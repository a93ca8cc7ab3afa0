// The one place where the suite reaches the engine's switch between the vector form of
// prepared records and their field copies, so that the switch can be moved without touching
// the benchmarks.
#ifndef BENCH_ENGINE_SWITCH_H
#define BENCH_ENGINE_SWITCH_H

namespace bench {

// Switches the vector form on or off for the whole process; returns the previous setting.
bool set_vector_form(bool on);

}  // namespace bench

#endif  // BENCH_ENGINE_SWITCH_H
