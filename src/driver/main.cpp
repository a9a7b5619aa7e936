#include "driver/mystuff.h"

#include <cstdio>

int main(int argc, char **argv)
{
  (void)argc;
  (void)argv;
  mystuff_init(&mystuff);
  printf("%s (%dbit build)\n\n", KORVEX_VERSION, 64);
  return 0;
}
