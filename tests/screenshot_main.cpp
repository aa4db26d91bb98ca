// Draws the picture of a run in the README: the program started in a copy of the sample game
// directory on the terminal harness, answered "a" and F3 as a player types them, and its
// screen at the end written as SVG.
//
//   screenshot GAME-DIRECTORY OUTPUT.svg

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tests/pty_harness.h"
#include "tests/screen_svg.h"
#include "tests/terminal_fixture.h"

namespace {

void Expect(bool happened, const pty::Session& session, const std::string& what) {
  if (happened) return;
  std::string screen;
  for (const std::string& line : session.Lines()) screen += line + "\n";
  throw std::runtime_error(what + "; the screen:\n" + screen);
}

void Draw(const std::filesystem::path& demo, const std::filesystem::path& output) {
  fixture::GameDirectory game;
  std::filesystem::copy(demo, game.path(), std::filesystem::copy_options::recursive);
  pty::Session session(fixture::LaunchIn(game));
  Expect(session.WaitForText(fixture::kSidePrompt), session, "no side prompt");
  session.Type("a");
  Expect(session.WaitForText(fixture::kSelect), session, "no menu");
  session.Type(fixture::kF3);
  Expect(session.WaitForText("Manipulations done successfully!"), session, "no success message");
  const pty::ExitResult result = session.WaitForExit();
  Expect(result.Code() == 0, session, "the program did not end by itself with status 0");

  const std::string svg = screenshot::ScreenSvg(session.AllRows());
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << svg;
  if (!out.flush()) throw std::runtime_error("cannot write " + output.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s GAME-DIRECTORY OUTPUT.svg\n", argv[0]);
    return 2;
  }
  try {
    Draw(argv[1], argv[2]);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "screenshot: %s\n", failure.what());
    return 1;
  }
  return 0;
}
