#include "engine/kernel_select.h"

#include "engine/kernel_table.h"

// The device-sieve kernels of the catalogue start at 2^60 (one level per
// stage) and 2^64 (several).  The multi-level cl_barrett32 "_gs" kernels,
// whose arithmetic serves every q, also take the stages none of them can:
// those that begin below 2^60, and those of several levels that begin
// below 2^64.  A single level from 2^60 on keeps its cl_barrett15 kernel.
static bool gs_low_stage_kernel(int32_t id, uint32_t bit_min, uint32_t bit_max)
{
  if (kernel_family_of(id) != KERNEL_FAMILY_GS_32 || kernel_table[id].multi_level == 0 || bit_max <= bit_min)
    return false;
  return bit_min < 60 || (bit_min < 64 && bit_max - bit_min > 1u);
}

bool kernel_fits(int32_t id, const mystuff_t *ms)
{
  bool usable = true;
  if (ms->sieve_on_gpu == 1) {
    if (kernel_id_valid(id) && kernel_table[id].gs_partner != 0) id = kernel_table[id].gs_partner;
    usable = kernel_is_gs_trial(id);
  }
  if (!kernel_id_valid(id)) return false;

  const kernel_row &r = kernel_table[id];
  const uint32_t bit_min = (uint32_t)ms->bit_min;
  const uint32_t bit_max = (uint32_t)ms->stage_bit_max;
  const uint32_t min_level = gs_low_stage_kernel(id, bit_min, bit_max) ? 1u : r.min_bit_level;
  if (bit_min < min_level || bit_max > r.max_bit_level) return false;
  // Unsigned: a stage whose upper level lies below its lower one spans
  // "very many" levels and fits no single-level kernel.
  if (r.multi_level == 0 && bit_max - bit_min > 1u) return false;
  return usable;
}

int32_t pick_kernel(const mystuff_t *ms)
{
  if (ms->gpu_type < 0 || ms->gpu_type >= NUM_GPU_TYPES) return KERNEL_AUTO;
  const int32_t *list = kernel_preference[ms->gpu_type];
  for (int32_t place = 0; place < KERNEL_PREFERENCE_LENGTH; place++) {
    const int32_t e = list[place];
    if (e >= KERNEL_UNKNOWN) break;
    if (kernel_fits(e, ms)) return ms->sieve_on_gpu == 1 ? kernel_table[e].gs_partner : e;
  }
  return KERNEL_AUTO;
}
