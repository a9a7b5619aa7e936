#include "opencl/cl_state.h"

cl_state_t cl_state;
device_info_t device_info;
