#pragma once

#include <optional>

// What the command line asks for before any window is made: --help and
// --version answer on standard output and end the program with status 0,
// as GNU programs do, so they work with no display at all; an option that
// is neither these nor one of Qt's own ends it with a message on standard
// error and status 2. Qt's options (-platform, -style, -display, ...) are
// left for QApplication. The status to end with, or none to open the window.
std::optional<int> answerCommandLine(int argc, const char *const *argv);
