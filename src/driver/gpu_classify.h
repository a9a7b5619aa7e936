// Device classification into GPU families, the threads per grid, the device
// report and the GCN warning (start-up step 7, after init_CL).
#pragma once

#include <cstdint>

#include "driver/mystuff.h"
#include "opencl/gpu_type.h"

struct gpu_type_row {
  int32_t type;              // equal to the row index
  int32_t elements_per_unit; // compute elements per compute unit (report only)
  char name[8];
};

/* gpu_classify.cpp */
// Rows 0..8 by GPU type; writable: an "RV7" device sets VLIW5's
// elements_per_unit to 40.
extern gpu_type_row gpu_type_table[GPU_TYPE_COUNT];

// The GPU type for a device and vendor name by the ordered name rules: the
// code names of the older AMD drivers, CPUs, NVIDIA by vendor, Intel HD
// Graphics, then the names of today's drivers (AMD ISA names such as
// "gfx906:sramecc+:xnack-", AMD code and marketing names, NVIDIA by device
// name, Intel UHD, Iris Xe and Arc); GPU_UNKNOWN when no rule matches (the
// caller warns and uses GCN).  Sets the VLIW5 row's elements_per_unit to 40
// for an "RV7" device.
int32_t gpu_classify_names(const char *device_name, const char *vendor_name);

// Sets ms->gpu_type from device_info; prints the unknown-device warning and
// takes GCN when no rule matches.
void classify_gpu(mystuff_t *ms);

// limit capped by max_per_grid, rounded down to whole vector_size *
// max_per_block groups (max_per_block: the work-group width of the
// launches, so that every launch covers whole groups).
uint32_t gpu_threads_per_grid(uint32_t limit, uint32_t vector_size, uint64_t max_per_block,
                              uint64_t max_per_grid);

// Start-up step 7: classify when gpu_type is AUTO, set threads_per_grid,
// print the device report (verbosity >= 1) and the GCN warning.
void gpu_autoconfig(mystuff_t *ms);
