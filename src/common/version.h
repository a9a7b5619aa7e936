// The program's version text, as results, checkpoints and the banner name it.
// It names no operating system: the JSON results carry that in their "os"
// object.  Checkpoints written under the earlier text "korvex 0.13-Win" are
// still read, since a checkpoint's version text is not compared.
#pragma once

#define KORVEX_VERSION "korvex 0.13"
#define KORVEX_VERSION_SHORT "0.13"
