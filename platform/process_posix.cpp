#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/process.h"
#include "platform/terminal_posix.h"

namespace platform {
namespace {

volatile sig_atomic_t g_requested_signal = 0;
bool g_termination_held = false;
int g_wake_pipe[2] = {-1, -1};

// What handled each signal before: a signal that ends the program is passed on to it once the
// console is restored.
constexpr int kHighestSignal = 128;
struct sigaction g_previous[kHighestSignal];

extern "C" void OnTerminationSignal(int signal) {
  const int saved_errno = errno;
  g_requested_signal = signal;
  if (g_wake_pipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = write(g_wake_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

// The signal stays blocked while this runs, so the raise takes effect on return: by the
// former action, the system's default for all but a sanitizer's own handler.
extern "C" void OnFatalSignal(int signal) {
  posix::RestoreConsoleFromSignal();
  sigaction(signal, &g_previous[signal], nullptr);
  raise(signal);
}

bool MakeWakePipe(int ends[2]) {
#if RULETWISTER_HAVE_PIPE2
  return pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0;
#else
  if (pipe(ends) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    const int flags = fcntl(ends[i], F_GETFL);
    if (fcntl(ends[i], F_SETFD, FD_CLOEXEC) != 0 || flags < 0 ||
        fcntl(ends[i], F_SETFL, flags | O_NONBLOCK) != 0) {
      close(ends[0]);
      close(ends[1]);
      return false;
    }
  }
  return true;
#endif
}

// The signals whose default action ends the process, but for the ones handled otherwise.
constexpr int kEndingSignals[] = {
    SIGABRT,   SIGALRM, SIGBUS,  SIGFPE,  SIGILL,    SIGPROF, SIGSEGV,
    SIGSYS,    SIGTRAP, SIGUSR1, SIGUSR2, SIGVTALRM, SIGXCPU,
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

void RestoreConsoleOn(int signal) {
  if (signal <= 0 || signal >= kHighestSignal) return;
  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  sigemptyset(&action.sa_mask);
  if (sigaction(signal, &action, &g_previous[signal]) != 0) return;
  // One the parent had ignored stays ignored.
  if (g_previous[signal].sa_handler == SIG_IGN) sigaction(signal, &g_previous[signal], nullptr);
}

}  // namespace

void OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void InstallSignalHandling() {
  g_termination_held = false;
  if (g_wake_pipe[0] < 0 && !MakeWakePipe(g_wake_pipe)) g_wake_pipe[0] = g_wake_pipe[1] = -1;
  // Ctrl+C and Ctrl+\ interrupt nothing, even with redirected input; a closed pipe or a
  // file size limit is a failed write, not a killed process.
  for (int ignored : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ}) signal(ignored, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked call returns so the request is seen
  for (int requested : {SIGTERM, SIGHUP}) sigaction(requested, &action, nullptr);
  for (int ending : kEndingSignals) RestoreConsoleOn(ending);
#ifdef SIGRTMIN
  for (int realtime = SIGRTMIN; realtime <= SIGRTMAX; ++realtime) RestoreConsoleOn(realtime);
#endif
}

void CheckTermination() {
  if (g_requested_signal != 0 && !g_termination_held) throw TerminationRequest{g_requested_signal};
}

bool SetTerminationHeld(bool held) { return std::exchange(g_termination_held, held); }

bool TerminationRequested() { return g_requested_signal != 0; }

void EndIfRequested() {
  if (g_requested_signal != 0) EndByRequest(TerminationRequest{g_requested_signal});
}

void EndByRequest(const TerminationRequest& request) {
  signal(request.signal, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, request.signal);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(request.signal);
  _exit(128 + request.signal);
}

namespace posix {
int TerminationDescriptor() { return g_wake_pipe[0]; }
}  // namespace posix

}  // namespace platform
