// The verbosity-3 dump of the 32-word result buffer.
#pragma once

#include <cstdint>

/* res_dump.cpp */
// Prints "RES (32): " and the words; runs of three or more equal words are
// shortened to "<count x value> ", the line is cut after 960 characters or
// 30 words with "... w29 w30 w31", and a zero last word adds the count of
// trailing zero words ("<n x 0 at the end>", counted up to 30).
void print_res_dump(const uint32_t *res);
