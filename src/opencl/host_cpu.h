#pragma once

// What the CPU korvex runs on offers beyond its compiler's target: a
// kernel build for an OpenCL CPU device (which is this CPU) may use it.

// True when the CPU has AVX-512 IFMA (52-bit integer multiply-adds) and
// the operating system keeps the AVX-512 registers; false elsewhere and on
// other architectures.
bool host_cpu_has_ifma();
