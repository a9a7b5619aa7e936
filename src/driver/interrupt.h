// The interrupt handler for SIGINT and SIGTERM: the first signal asks the
// run to stop at the next class boundary, the second ends the process.
#pragma once

/* interrupt.cpp */
// Installs the handler for both signals and points g_mystuff at mystuff.
void install_interrupt_handler(void);
