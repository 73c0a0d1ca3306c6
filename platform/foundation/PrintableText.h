#pragma once
// Text from outside (a peer, a file) made safe to print on a terminal.

#include <cstddef>
#include <string>
#include <string_view>

namespace foundation {

/// `text` with each control character as "?", cut after `limit` bytes with
/// "..." after it.
inline std::string printableText(std::string_view text, std::size_t limit = std::string_view::npos) {
    std::string shown(text.substr(0, limit));
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    if (text.size() > shown.size()) shown += "...";
    return shown;
}

} // namespace foundation
