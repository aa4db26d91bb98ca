#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/failure.h"
#include "platform/process.h"
#include "platform/terminal_posix.h"

namespace platform {
namespace {

volatile sig_atomic_t g_requested_signal = 0;
int g_wake_pipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int signal) {
  const int saved_errno = errno;
  g_requested_signal = signal;
  if (g_wake_pipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = write(g_wake_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

void ThrowSystemFailure(const std::string& place) { throw Failure(std::strerror(errno), place); }

void InstallSignalHandling() {
  if (g_wake_pipe[0] < 0 && pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_wake_pipe[0] = g_wake_pipe[1] = -1;
  }
  // Ctrl+C and Ctrl+\ interrupt nothing, even with redirected input; a closed pipe or a
  // file size limit is a failed write, not a killed process.
  for (int ignored : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ}) signal(ignored, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked call returns so the request is seen
  for (int requested : {SIGTERM, SIGHUP}) sigaction(requested, &action, nullptr);
}

void CheckTermination() {
  if (g_requested_signal != 0) throw TerminationRequest{g_requested_signal};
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
