// A table row's words as a GoogleTest name, so that ctest runs each row as
// a test of its own, spread over its jobs, and a failure names its row.
#pragma once

#include <string>

inline std::string row_name(const std::string& words) {
    std::string n;
    for (char c : words) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (alnum) {
            n += c;
        } else if (!n.empty() && n.back() != '_') {
            n += '_';
        }
    }
    while (!n.empty() && n.back() == '_') n.pop_back();
    return n;
}
