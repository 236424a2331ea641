// Console output: whole lines of UTF-8 text to standard output.
//
// Thread-safety: main thread only.
// Every line is written with one write loop before the call returns, so a
// failure is seen at the line that caused it.
#pragma once

#include <string_view>

namespace torvel::main {

// Makes standard input, output and error safe to use: any of the three that
// the process was started without is opened on /dev/null (so writes to it are
// discarded and no file opened later can take its number), and SIGPIPE is
// ignored so a closed pipe shows up as a write error instead of a silent death.
void prepare_console();

// Writes `line` and a line feed to standard output. A failed write (full
// device, pipe closed by its reader, ...) is a fatal stop.
void print_line(std::string_view line);

}  // namespace torvel::main
