// Outside commands run through the shell, with their standard output captured.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace zr::system_calls {

enum class OutputMode : int {
    WithPendingOutput = 0,    // run and capture the output
    WithoutPendingOutput = 1, // run only
};

// Runs "/bin/sh -c command" on a detached thread and returns what it wrote to
// its standard output, or "" when that is not ready within the time limit (the
// command then goes on by itself and cleans up after itself). A limit that is
// not positive returns "" at once unless the output happens to be ready.
std::string doSystemCall(const std::string &command, std::chrono::milliseconds timeLimit);

// Runs the command synchronously; the captured output for WithPendingOutput,
// nothing otherwise.
std::optional<std::string> doSystemCall(const std::string &command, OutputMode mode);

// Runs "/bin/sh -c command" with its standard output on a new private file in
// $TMPDIR (or "/tmp" when it is unset or empty), waits for it, and returns the
// file's content; the file is removed. Standard error is left as it is. ""
// when no output file could be made (the command is then not run).
std::string runCommandCapturingOutput(const std::string &command);

// Creates a new, empty output file "command_output_XXXXXX.txt" (mode 0600,
// never an existing one) in $TMPDIR or "/tmp" and returns its path; "" when it
// cannot be made. The caller removes it.
std::string makeCommandOutputFilePath();

} // namespace zr::system_calls
