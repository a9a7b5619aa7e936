#include "fault/fault_point.h"

void fault_point(const char *) {}

bool fault_io_fails(const char *) { return false; }
