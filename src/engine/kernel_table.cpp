#include "engine/kernel_table.h"

// Rows are indexed by kernel id.  2..19 test candidates sieved on the host,
// 26..38 are the same arithmetic for candidates sieved on the device
// (26 + i pairs with 5 + i), 23..25 are the device-sieve kernels.  0 means
// "no kernel chosen", 20 ends every preference list, 21 and 22 are never
// built or chosen.  Three rows accept less than their name says:
// cl_barrett15_70 up to 69, cl_barrett15_71 up to 70, cl_mg88 up to 10 (so it
// fits no stage).
//
// Every trial kernel tests any q below 2^94 exactly (its core follows the
// size of q), so the lower columns only steer the choice.  korvex_cl_63 and
// cl_mg62 take stages from the first bit level with the host sieve; with the
// device sieve kernel_fits lets the multi-level cl_barrett32 "_gs" kernels
// take the stages below 2^64 that no other one can.  Every bit level from 1
// to 92 then has a kernel in every preference list with either sieve.
kernel_row kernel_table[NUM_KERNELS] = {
    {0, "auto", 0, 0, 0, nullptr},
    {1, "test_k", 0, 0, 0, nullptr},
    {2, "korvex_cl_71", 61, 71, 1, nullptr},
    {3, "korvex_cl_63", 1, 64, 1, nullptr},
    {4, "cl_barrett24_70", 64, 70, 0, nullptr},
    {5, "cl_barrett32_79", 64, 79, 1, nullptr},
    {6, "cl_barrett32_77", 64, 77, 1, nullptr},
    {7, "cl_barrett32_76", 64, 76, 1, nullptr},
    {8, "cl_barrett32_92", 65, 92, 0, nullptr},
    {9, "cl_barrett32_88", 65, 88, 0, nullptr},
    {10, "cl_barrett32_87", 65, 87, 0, nullptr},
    {11, "cl_barrett15_73", 60, 73, 0, nullptr},
    {12, "cl_barrett15_69", 60, 69, 0, nullptr},
    {13, "cl_barrett15_70", 60, 69, 0, nullptr},
    {14, "cl_barrett15_71", 60, 70, 0, nullptr},
    {15, "cl_barrett15_88", 60, 88, 0, nullptr},
    {16, "cl_barrett15_83", 60, 83, 0, nullptr},
    {17, "cl_barrett15_82", 60, 82, 0, nullptr},
    {18, "cl_mg62", 1, 62, 1, nullptr},
    {19, "cl_mg88", 58, 10, 1, nullptr},
    {20, "UNKNOWN kernel", 0, 0, 0, nullptr},
    {21, "korvex_cl_64", 0, 64, 0, nullptr},
    {22, "cl_barrett32_92", 64, 92, 0, nullptr},
    {23, "CalcBitToClear", 0, 0, 0, nullptr},
    {24, "CalcModularInverses", 0, 0, 0, nullptr},
    {25, "SegSieve", 0, 0, 0, nullptr},
    {26, "cl_barrett32_79_gs", 64, 79, 1, nullptr},
    {27, "cl_barrett32_77_gs", 64, 77, 1, nullptr},
    {28, "cl_barrett32_76_gs", 64, 76, 1, nullptr},
    {29, "cl_barrett32_92_gs", 65, 92, 0, nullptr},
    {30, "cl_barrett32_88_gs", 65, 88, 0, nullptr},
    {31, "cl_barrett32_87_gs", 65, 87, 0, nullptr},
    {32, "cl_barrett15_73_gs", 60, 73, 0, nullptr},
    {33, "cl_barrett15_69_gs", 60, 69, 0, nullptr},
    {34, "cl_barrett15_70_gs", 60, 69, 0, nullptr},
    {35, "cl_barrett15_71_gs", 60, 70, 0, nullptr},
    {36, "cl_barrett15_88_gs", 60, 88, 0, nullptr},
    {37, "cl_barrett15_83_gs", 60, 83, 0, nullptr},
    {38, "cl_barrett15_82_gs", 60, 82, 0, nullptr},
};

// One row per GPU type (AUTO, VLIW4, VLIW5, GCN, CPU, APU, NVIDIA, INTEL,
// UNKNOWN): all sixteen ids 3..18 in falling order of preference, then four
// entries of 20 (KERNEL_UNKNOWN) that end the walk.
const int32_t kernel_preference[NUM_GPU_TYPES][KERNEL_PREFERENCE_LENGTH] = {
    {12, 13, 14, 11, 17, 7, 6, 16, 10, 5, 15, 9, 4, 8, 3, 18, 20, 20, 20, 20},
    {12, 13, 14, 11, 17, 16, 15, 6, 7, 18, 10, 9, 5, 3, 4, 8, 20, 20, 20, 20},
    {12, 13, 14, 18, 6, 7, 11, 9, 10, 4, 17, 16, 5, 15, 8, 3, 20, 20, 20, 20},
    {12, 13, 14, 11, 17, 7, 6, 16, 10, 5, 15, 9, 4, 8, 3, 18, 20, 20, 20, 20},
    {18, 6, 7, 9, 5, 10, 12, 13, 8, 14, 4, 11, 17, 16, 3, 15, 20, 20, 20, 20},
    {13, 12, 14, 18, 6, 11, 7, 17, 4, 9, 16, 10, 5, 15, 8, 3, 20, 20, 20, 20},
    {18, 6, 7, 9, 5, 10, 12, 13, 8, 14, 4, 11, 17, 16, 3, 15, 20, 20, 20, 20},
    {18, 6, 7, 9, 5, 10, 12, 13, 8, 14, 4, 11, 17, 16, 3, 15, 20, 20, 20, 20},
    {12, 13, 14, 11, 17, 7, 6, 16, 10, 5, 15, 9, 4, 8, 3, 18, 20, 20, 20, 20},
};
