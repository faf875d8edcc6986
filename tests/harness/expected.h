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

// kavro --help: the usage text, then every switch with its values.
inline const std::string help =
    usage +
    "\tSwitches  : a slash, a letter of either case, two hex digits.\n"
    "\t/E<xx>     - Escape byte, 00 to FF.                           Default: /E82\n"
    "\t/M<xx>     - Min. length: 00-7F 0 to 127, 80-FF -128 to -1.   Default: /M05\n"
    "\t/W<xx>     - Wide strings: 01 UTF-16LE, 02 UTF-16BE, 00 none. Default: /W00\n"
    "\t/O<xx>     - Offsets: 10 hex, 0A decimal, 08 octal, 00 none.  Default: /O00\n"
    "\t/L<xx>     - Letters and blanks over xx percent, 00 any.      Default: /L32\n"
    "\t/U<xx>     - Text beyond ASCII: 01 UTF-8 and UTF-16, 00 none. Default: /U00\n"
    "\t-          - As list_file: standard output; as src_file: standard input.\n"
    "\n";

// The banner of a run with the escape byte esc, shown in hex as digits,
// and the minimum length min; modes are the lines of the other settings
// that are not their defaults.
inline std::string banner(const std::string& esc, const std::string& digits, int min,
                          const std::string& src, const std::string& list,
                          const std::string& modes = "") {
    return "\nKAVRO " KAVRO_VERSION
           " - Find text string from executable files. By: Ostrel\n"
           "\nEscape ctrl code = '" +
           esc + "' (0x" + digits + ")\tMin. string length = " + std::to_string(min) +
           " characters.\n" + modes + "\nRead strings within " + src + ", write to " + list +
           " ...";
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
