/*
 * Prints the result buffer in compact form, folding repeated words and cutting long output. res
 * must hold 32 words.
 */
#include "output/res_dump.h"

#include <cstdio>

namespace {
const int RES_WORDS = 32;
}

void print_res_dump(const uint32_t *res)
{
  int printed = printf("%s (%d): ", "RES", RES_WORDS);
  int i = 0;
  // The loop stops at word 30, but a run may carry i past that: equal words 28 to 31 give i = 32
  // and a plain line end. With no runs i stops at 30, and word 29 appears again after the dots.
  while (printed < 960 && i < 30) {
    if (i + 2 < RES_WORDS && res[i] == res[i + 1] && res[i] == res[i + 2]) {
      int n = 3;
      while (i + n < RES_WORDS && res[i + n] == res[i]) n++;
      printed += printf("<%u x %u> ", (unsigned)n, (unsigned)res[i]);
      i += n;
    } else {
      printed += printf("%u ", (unsigned)res[i]);
      i++;
    }
  }
  if (i >= RES_WORDS)
    printf("\n");
  else
    printf("... %u %u %u\n", (unsigned)res[29], (unsigned)res[30], (unsigned)res[31]);
  if (res[RES_WORDS - 1] == 0) {
    int zeros = 0;
    while (zeros < 30 && res[RES_WORDS - 1 - zeros] == 0) zeros++;
    printf("<%d x 0 at the end>\n", zeros);
  }
}
