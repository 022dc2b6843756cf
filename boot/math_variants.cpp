// The record of the processor's features by which the C library's maths
// archive chooses each function's variant when a program is linked with it
// (a shared C library keeps it elsewhere, where the archive cannot reach).
// Empty, it names no feature beyond the base instruction set: the plain
// variants serve, with no fused multiply-add, and a result is the same on
// every processor. Only read, before the program's own code runs. Larger
// than the record is in any release of the C library.
extern "C" alignas(64) const unsigned char _dl_x86_cpu_features[4096] = {};
