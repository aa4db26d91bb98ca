#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/failure.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/terminal_codes.h"
#include "platform/terminal_posix.h"

namespace platform {
namespace {

constexpr int kInput = 0;

std::string g_pending;  // bytes read from the terminal, not yet taken as keys

// Waits up to `timeout_ms` (-1: for ever) for input; a termination request ends the wait.
bool WaitForInput(int timeout_ms) {
  for (;;) {
    CheckTermination();
    pollfd ready[2] = {{kInput, POLLIN, 0}, {posix::TerminationDescriptor(), POLLIN, 0}};
    const int count = poll(ready, ready[1].fd >= 0 ? 2 : 1, timeout_ms);
    if (count < 0) {
      if (errno == EINTR) continue;
      ThrowSystemFailure("keyboard");
    }
    CheckTermination();
    return count > 0 && ready[0].revents != 0;
  }
}

// Whether input waits now. When none does, sleeps until some arrives and still answers no:
// a poll that finds nothing is empty, and the next one takes the input.
bool InputWaiting() {
  if (WaitForInput(0)) return true;
  WaitForInput(-1);
  return false;
}

// Appends what can be read now; the end of the input ends the program. A descriptor left
// non-blocking may have nothing after all, though the poll said otherwise.
void ReadAvailable(std::string& into, std::size_t at_most) {
  char buffer[256];
  for (;;) {
    const ssize_t count = read(kInput, buffer, std::min(sizeof buffer, at_most));
    if (count > 0) {
      into.append(buffer, static_cast<std::size_t>(count));
      return;
    }
    // The end of the input, a terminal that hung up, or no input at all.
    if (count == 0 || errno == EIO || errno == EBADF) EndProgram();
    if (errno == EAGAIN) return;
    if (errno != EINTR) ThrowSystemFailure("keyboard");
    CheckTermination();
  }
}

// Appends the input that waits now. False when none could be taken: then it has slept
// until input arrived, or was woken for bytes that another reader took first.
bool TakeWaitingInput(std::string& into, std::size_t at_most) {
  if (!InputWaiting()) return false;
  const std::size_t before = into.size();
  ReadAvailable(into, at_most);
  return into.size() > before;
}

std::string PollRedirected() {
  static std::string buffered;
  static std::size_t next = 0;
  if (next == buffered.size()) {
    buffered.clear();
    next = 0;
    if (!TakeWaitingInput(buffered, 4096)) return {};
  }
  return std::string(1, buffered[next++]);
}

}  // namespace

// A terminal stays open after the program ends, so no outcome vanishes with it: keys typed
// ahead are left to whatever reads them next, as they always were.
void DiscardTypedKeys() {}

std::string PollKey() {
  const posix::TerminalState& terminal = posix::Terminal();
  if (!terminal.input_is_terminal) return PollRedirected();

  if (g_pending.empty() && !TakeWaitingInput(g_pending, 256)) return {};
  DecodedKey decoded = DecodeKey(g_pending, true, terminal.function_keys);
  // The start of a sequence, or a lone Esc: wait briefly for the rest.
  static const int escape_wait = EscapeWaitMs(std::getenv("ESCDELAY"));
  while (decoded.consumed == 0) {
    if (WaitForInput(escape_wait)) {
      ReadAvailable(g_pending, 256);
      decoded = DecodeKey(g_pending, true, terminal.function_keys);
    } else {
      decoded = DecodeKey(g_pending, false, terminal.function_keys);
    }
  }
  g_pending.erase(0, decoded.consumed);
  return decoded.key;
}

}  // namespace platform
