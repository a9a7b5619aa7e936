#include "driver/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "driver/mystuff.h"

namespace {

// Only async-signal-safe calls below: write, sigaction, _exit.
void interrupt_write(const char *text)
{
  ssize_t unused = write(STDOUT_FILENO, text, strlen(text));
  (void)unused;
}

void interrupt_handler(int sig);

void interrupt_install_for(int sig)
{
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = interrupt_handler;
  sigemptyset(&sa.sa_mask);
  // Blocking calls of the main thread go on after the handler returns.
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

// First signal: ask for a stop at the next class (or test) boundary.
// Second signal, also one arriving while the first message is written: end now.
void interrupt_handler(int sig)
{
  interrupt_install_for(sig);
  mystuff_t *ms = g_mystuff;
  ms->quit_requested = ms->quit_requested + 1;
  if (ms->quit_requested == 1) {
    interrupt_write("\nkorvex will exit once the current ");
    interrupt_write(ms->run_mode == RUN_NORMAL ? "class" : "test");
    interrupt_write(" is finished.\n");
    interrupt_write("press ^C again to exit immediately\n");
    if (ms->quit_requested <= 1) return;
  }
  interrupt_write("korvex will exit NOW!\n");
  _exit(1);
}

} // namespace

void install_interrupt_handler(void)
{
  g_mystuff = &mystuff;
  interrupt_install_for(SIGINT);
  interrupt_install_for(SIGTERM);
}
