// The tool's console texts as the tests expect them: the usage text, the
// banner, the end of a successful run and a failure's message. Written
// apart from the tool's own table, so that a change to either shows.
#pragma once

#include <string>

// The version the build's project() names, as the tool must show it.
inline const std::string usage =
    "\n"
    "\tKAVRO " KAVRO_VERSION
    " - Find text string from executable files. By: Ostrel\n"
    "\tUsage    : KAVRO list_file src_file [switch]\n"
    "\tlist_file  - strings list contained in src_file.\n"
    "\tsrc_file   - binary source file.\n"
    "\t/E<xx>     - Setup escape ctrl code. Default: /E82 ('\x82')\n"
    "\t/M<xx>     - Min. string length.     Default: /M05\n"
    "\tCAUTION: Please refer the document for details.\n"
    "\n";

// The banner of a run with the escape byte esc, shown in hex as digits,
// and the minimum length min.
inline std::string banner(const std::string& esc, const std::string& digits, int min,
                          const std::string& src, const std::string& list) {
    return "\nKAVRO " KAVRO_VERSION
           " - Find text string from executable files. By: Ostrel\n"
           "\nEscape ctrl code = '" +
           esc + "' (0x" + digits + ")\tMin. string length = " + std::to_string(min) +
           " characters.\n\nRead strings within " + src + ", write to " + list + " ...";
}

// The banner of a run with the default switches.
inline std::string banner(const std::string& src, const std::string& list) {
    return banner("\x82", "82", 5, src, list);
}

inline const std::string done = "\n\nDone find text.\n\n";

// A failure's message: what failed, and the name or text it failed on.
inline std::string msg(const std::string& head, const std::string& arg) {
    return "\n*** " + head + " : " + arg + " ***\n";
}
