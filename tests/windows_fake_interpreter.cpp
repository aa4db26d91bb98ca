// Stands in for the command interpreter that COMSPEC names, for the tests of how the program
// starts it. It says what the real one says when DEL is refused, on each of its outputs and
// on the console if it has one, and writes what it was given into the file that
// RULETWISTER_TEST_INTERPRETER_REPORT names: whether it has a console, what its standard
// handles are, the names of the files it holds open, and its command line.

#include <windows.h>

#include <string>

namespace {

constexpr char kRefusal[] = "Access denied.\r\n";

void Say(HANDLE handle) {
  DWORD written = 0;
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
    WriteFile(handle, kRefusal, sizeof kRefusal - 1, &written, nullptr);
}

std::string KindOf(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return "none";
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) return "console";
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR: return "device";
    case FILE_TYPE_DISK: return "file";
    case FILE_TYPE_PIPE: return "pipe";
    default: return "none";
  }
}

}  // namespace

int main() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
  std::string report = "input " + KindOf(GetStdHandle(STD_INPUT_HANDLE)) + "\r\n";
  report += "output " + KindOf(output) + "\r\nerrors " + KindOf(errors) + "\r\n";
  const HANDLE console =
      CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  report += std::string("console ") + (console != INVALID_HANDLE_VALUE ? "yes" : "no") + "\r\n";
  // Every handle this process was given or inherited that is a file with a name, but the
  // one that every process has of its current directory.
  char directory[MAX_PATH * 2];
  const DWORD directory_length = GetCurrentDirectoryA(sizeof directory, directory);
  const std::string current(directory, directory_length < sizeof directory ? directory_length : 0);
  for (ULONG_PTR value = 4; value < 8192; value += 4) {
    const HANDLE handle = reinterpret_cast<HANDLE>(value);
    if (handle == console || GetFileType(handle) != FILE_TYPE_DISK) continue;
    char path[MAX_PATH * 2];
    const DWORD length = GetFinalPathNameByHandleA(handle, path, sizeof path, 0);
    if (length == 0 || length >= sizeof path) continue;
    const std::string name(path, length);
    if (name == current || name == "\\\\?\\" + current) continue;
    report += "holds " + name + "\r\n";
  }
  report += std::string("command ") + GetCommandLineA() + "\r\n";
  Say(output);
  Say(errors);
  Say(console);

  char name[MAX_PATH * 2];
  const DWORD length =
      GetEnvironmentVariableA("RULETWISTER_TEST_INTERPRETER_REPORT", name, sizeof name);
  if (length == 0 || length >= sizeof name) return 1;
  const HANDLE file =
      CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(file, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
  CloseHandle(file);
  return 0;
}
