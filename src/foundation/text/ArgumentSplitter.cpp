/*
 * Splits text into arguments in one pass, flipping a quoted state at each quote character and
 * cutting at separators outside quotes.
 */
#include "foundation/text/ArgumentSplitter.h"

namespace utils {

std::vector<std::string> SplitArguments(std::string_view text, char separator)
{
    std::vector<std::string> pieces;
    std::string current;
    bool quoted = false;
    for (const char c : text) {
        if (c == '\'' || c == '"') {
            quoted = !quoted;
        } else if (c == separator && !quoted) {
            if (!current.empty()) {
                pieces.push_back(std::move(current));
                // A moved-from string has unspecified content, so clear() makes it empty before
                // the next piece starts.
                current.clear();
            }
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        pieces.push_back(std::move(current));
    return pieces;
}

} // namespace utils
