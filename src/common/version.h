// The program's version text, as results, checkpoints and the banner name it.
#pragma once

#define KORVEX_VERSION "korvex 0.13-Win"
#define KORVEX_VERSION_SHORT "0.13-Win"
