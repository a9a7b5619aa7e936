// The GPU families korvex tells apart (the GPUType setting, the kernel
// preference rows, the build options).  A leaf header: no other includes.
#pragma once

#define GPU_AUTO 0
#define GPU_VLIW4 1
#define GPU_VLIW5 2
#define GPU_GCN 3
#define GPU_CPU 4
#define GPU_APU 5
#define GPU_NVIDIA 6
#define GPU_INTEL 7
#define GPU_UNKNOWN 8
#define GPU_TYPE_COUNT 9
