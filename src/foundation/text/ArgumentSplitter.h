// Quote-aware splitting of a command-line text into arguments. Used for the
// extra arguments and scripts of the settings and for the kernel's lists of
// child pids.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace utils {

// Splits text at the separator. A single or a double quote flips the quoted
// state and is dropped (the two are interchangeable: one opened with ' is
// closed by either); inside quotes the separator is an ordinary character.
// There is no escape character, an unclosed quote keeps the rest in one piece
// and empty pieces are never produced.
std::vector<std::string> SplitArguments(std::string_view text, char separator);

} // namespace utils
