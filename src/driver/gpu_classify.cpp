#include "driver/gpu_classify.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "opencl/cl_state.h"

#ifndef KORVEX_FORUM_URL
// A build may define its own value, which must be a string literal because classify_gpu joins it
// to the neighbouring literals.
#define KORVEX_FORUM_URL "https://www.mersenneforum.org/"
#endif

// Indexed by GPU type; "GPUType" in the settings file names rows 0..7.
gpu_type_row gpu_type_table[GPU_TYPE_COUNT] = {
    {GPU_AUTO, 0, "AUTO"},     {GPU_VLIW4, 64, "VLIW4"}, {GPU_VLIW5, 80, "VLIW5"},
    {GPU_GCN, 64, "GCN"},      {GPU_CPU, 1, "CPU"},      {GPU_APU, 80, "APU"},
    {GPU_NVIDIA, 8, "NVIDIA"}, {GPU_INTEL, 1, "INTEL"},  {GPU_UNKNOWN, 0, "UNKNOWN"},
};

namespace {

// True when text contains one of the null-terminated list of needles.
bool gpu_contains_any(const char *text, const char *const *needles)
{
  for (; *needles; needles++) {
    if (std::strstr(text, *needles)) return true;
  }
  return false;
}

// These lists are matched case-sensitively and anywhere in the device name; the closing nullptr is
// what stops gpu_contains_any.
const char *const GPU_NAMES_GCN[] = {"Capeverde", "Bonaire", "Pitcairn", "Newzealand",
                                     "Oland",     "Malta",   "Tahiti",   nullptr};
const char *const GPU_NAMES_VLIW4[] = {"Cayman", "Antilles", nullptr};
const char *const GPU_NAMES_APU[] = {"WinterPark", "BeaverCreek", "Zacate", "Ontario", "Wrestler", nullptr};
const char *const GPU_NAMES_VLIW5[] = {"Caicos",  "Cedar",   "Redwood", "Turks", "Juniper",
                                       "Cypress", "Hemlock", "Barts",   nullptr};

// AMD chips after the first GCN ones, by the names their drivers give:
// code names (ROCm and AMD's own drivers; Mesa in capitals, or in lower case
// inside "AMD Radeon RX 6800 XT (navi21, LLVM 15.0.7, DRM 3.49, 6.1.0)"),
// marketing names and product lines.  RDNA (Navi) runs the same integer
// instructions as GCN and takes its kernels.
const char *const GPU_NAMES_GCN_LATER[] = {
    "Hawaii",  "Grenada", "Tonga",   "Antigua", "Iceland", "Fiji",   "Ellesmere", "Baffin",   "Lexa",
    "Polaris", "polaris", "Vega",    "vega",    "Navi",    "navi",   "Radeon",    "Instinct", "Kaveri",
    "Kabini",  "Mullins", "Carrizo", "Stoney",  "Raven",   "raven",  "Renoir",    "renoir",   "HAWAII",
    "TONGA",   "FIJI",    "POLARIS", "VEGA",    "NAVI",    "TAHITI", "PITCAIRN",  "BONAIRE",  "OLAND",
    "ICELAND", "CARRIZO", "STONEY",  "RAVEN",   "RENOIR",  "KAVERI", "KABINI",    "MULLINS",  nullptr};
// NVIDIA GPUs by device name, for drivers whose vendor name is not NVIDIA's.
const char *const GPU_NAMES_NVIDIA[] = {"NVIDIA", "GeForce", "Quadro", "Tesla", nullptr};
// Intel GPUs after "Intel(R) HD Graphics": UHD, Iris (Xe), Arc and the
// data-centre GPUs; the name must also hold "Intel".
const char *const GPU_NAMES_INTEL[] = {"Graphics", "Iris", "Arc", "GPU", nullptr};

// The first GCN-family ISA generation and the last one korvex knows: gfx6
// (Southern Islands) to gfx12; gfx10 and gfx11 are RDNA.
constexpr int32_t GFX_FIRST = 6;
constexpr int32_t GFX_LAST = 12;

// Whether the name holds an AMD ISA name "gfx<generation><two digits>" of a
// known generation, with or without feature suffixes ("gfx906:sramecc+:xnack-",
// "gfx1030", "gfx90c").
bool gpu_is_amd_isa_name(const char *name)
{
  for (const char *p = std::strstr(name, "gfx"); p; p = std::strstr(p + 1, "gfx")) {
    const char *digits = p + 3;
    size_t n = 0;
    while (std::isxdigit((unsigned char)digits[n])) n++;
    if (n < 3 || n > 4 || !std::isdigit((unsigned char)digits[0])) continue;
    // the generation: every digit but the last two (stepping, revision)
    int32_t generation = 0;
    bool decimal = true;
    for (size_t i = 0; i + 2 < n; i++) {
      if (!std::isdigit((unsigned char)digits[i])) decimal = false;
      generation = generation * 10 + (digits[i] - '0');
    }
    if (decimal && generation >= GFX_FIRST && generation <= GFX_LAST) return true;
  }
  return false;
}

} // namespace

int32_t gpu_classify_names(const char *device_name, const char *vendor_name)
{
  // The first matching rule decides; the order matters (a name holding both
  // a GCN and a VLIW5 code name is GCN).
  if (gpu_contains_any(device_name, GPU_NAMES_GCN)) return GPU_GCN;
  if (gpu_contains_any(device_name, GPU_NAMES_VLIW4)) return GPU_VLIW4;
  if (gpu_contains_any(device_name, GPU_NAMES_APU)) return GPU_APU;
  if (gpu_contains_any(device_name, GPU_NAMES_VLIW5)) return GPU_VLIW5;
  if (std::strstr(device_name, "RV7")) {
    gpu_type_table[GPU_VLIW5].elements_per_unit = 40;
    return GPU_VLIW5;
  }
  if (std::strstr(device_name, "CPU") || std::strstr(vendor_name, "GenuineIntel") ||
      std::strstr(vendor_name, "AuthenticAMD"))
    return GPU_CPU;
  if (std::strstr(vendor_name, "NVIDIA")) return GPU_NVIDIA;
  if (std::strstr(device_name, "Intel(R) HD Graphics")) return GPU_INTEL;
  // The names of today's drivers, after the rules of the older ones.
  if (gpu_is_amd_isa_name(device_name) || gpu_contains_any(device_name, GPU_NAMES_GCN_LATER)) return GPU_GCN;
  if (gpu_contains_any(device_name, GPU_NAMES_NVIDIA)) return GPU_NVIDIA;
  if (std::strstr(device_name, "Intel") && gpu_contains_any(device_name, GPU_NAMES_INTEL)) return GPU_INTEL;
  return GPU_UNKNOWN;
}

void classify_gpu(mystuff_t *ms)
{
  int32_t type = gpu_classify_names(device_info.name, device_info.vendor);
  if (type == GPU_UNKNOWN) {
    printf("WARNING: Unknown GPU name, assuming GCN type. Please post the device name \"%s (%s)\" "
           "to " KORVEX_FORUM_URL " to have it added to korvex. Set GPUType in %s to select a "
           "GPU type yourself and avoid this warning.\n",
           device_info.name, device_info.vendor, ms->ini_file);
    type = GPU_GCN;
  }
  ms->gpu_type = type;
}

// With limit 1000000, vector_size 4 and max_per_block 256 a group is 1024 threads; the remainder
// 576 is dropped, leaving 999424. A capped limit smaller than one group gives 0. The result fits
// 32 bits because it does not exceed limit.
uint32_t gpu_threads_per_grid(uint32_t limit, uint32_t vector_size, uint64_t max_per_block,
                              uint64_t max_per_grid)
{
  uint64_t t = limit;
  if (max_per_grid < t) t = max_per_grid;
  const uint64_t m = (uint64_t)vector_size * max_per_block;
  // A zero vector size or block width would make the modulo divide by zero; the value is then
  // capped but not rounded.
  if (m != 0) t -= t % m;
  return (uint32_t)t;
}

void gpu_autoconfig(mystuff_t *ms)
{
  // A type chosen beforehand is kept, and the name rules are not run here for it.
  if (ms->gpu_type == GPU_AUTO) classify_gpu(ms);
  ms->threads_per_grid = gpu_threads_per_grid(ms->threads_per_grid_limit, ms->vector_size,
                                              device_info.work_group_width, device_info.max_threads_per_grid);

  // A type outside the table (not reachable through the settings) reports
  // as UNKNOWN rather than reading past the table.
  const int32_t row = (ms->gpu_type >= 0 && ms->gpu_type < GPU_TYPE_COUNT) ? ms->gpu_type : GPU_UNKNOWN;
  if (ms->verbosity >= 1) {
    printf("\nOpenCL device info\n");
    printf("  name                      %s (%s)\n", device_info.name, device_info.vendor);
    printf("  device (driver) version   %s (%s)\n", device_info.version, device_info.driver_version);
    printf("  maximum threads per block %d\n", (int32_t)device_info.max_threads_per_block);
    printf("  maximum threads per grid  %llu\n", (unsigned long long)device_info.max_threads_per_grid);
    printf("  number of multiprocessors %d (%d compute elements)\n", (int32_t)device_info.max_compute_units,
           (int32_t)device_info.max_compute_units * gpu_type_table[row].elements_per_unit);
    printf("  clock rate                %dMHz\n", (int32_t)device_info.max_clock_frequency);
    printf("\nAutomatic parameters\n");
    printf("  threads per grid          %d\n", (int32_t)ms->threads_per_grid);
    printf("  optimizing kernels for    %s\n\n", gpu_type_table[row].name);
  }
  // Printed at any verbosity, and also when GCN was merely assumed for an unknown name. Vector
  // size 4 warns, 3 does not.
  if (ms->gpu_type == GPU_GCN && ms->vector_size > 3) {
    printf("\nWARNING: Your GPU was detected as GCN (Graphics Core Next). These chips perform "
           "very slow with vector sizes of 4 or higher. Please change to VectorSize=2 in %s and "
           "restart korvex for optimal performance.\n\n",
           ms->ini_file);
  }
}
