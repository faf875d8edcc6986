// Show that the built tool writes exactly the expected console bytes, list
// file bytes and exit status for each way a run can go. Each row runs in a
// fresh folder; "$D" in an argument or expected text stands for that folder.
// A row whose list is named "-" expects the list on standard output, raw,
// and the console on standard error, as it would have been on output.
// The console texts are compared as the platform's console shows them: on
// Windows, in text mode, each LF is CR LF, in every row.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "capture.h"
#include "expected.h"
#include "kavro_emulator.h"
#include "row_name.h"
#include "scanner.h"

static const std::string Z(1, '\0');

// The banner of the default escape byte; modes: the lines of the other
// settings that are not their defaults.
static std::string plain_banner(int min = 5, const std::string& modes = "") {
    return banner("\x82", "82", min, "PROG.EXE", "STR.LST", modes);
}

static const std::string le = "Wide strings = UTF-16LE.\n", be = "Wide strings = UTF-16BE.\n";
static const std::string hex = "Offsets = hex.\n", dec = "Offsets = decimal.\n",
                         oct = "Offsets = octal.\n";

namespace fs = std::filesystem;

// Where a row runs: a few need a POSIX-only fixture or name, or show what
// Windows does on its own.
enum where { everywhere, posix_only, windows_only };

// Rows name their fields; a field left out keeps the default given here.
struct row {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> files = {};  // made before the run
    std::string in = "";                            // one of them as standard input
    std::string out;
    int status;
    // The list file after the run; nullopt: no file besides those made.
    std::optional<std::string> list = std::nullopt;
    std::string list_name = "STR.LST";
    std::function<void(const std::string&)> setup = nullptr;
    where on = everywhere;
};

static void make_dir(const std::string& path) { fs::create_directory(path); }

static const std::string sample = Z + "Hello" + Z + "Name:\tValue" + Z + "abc";
// Text beyond ASCII, in UTF-8: only its ASCII start is a string by default.
static const std::string accented = Z + "Name:\tGröße" + Z + "Привет" + Z;

static std::string rep0(int n) { return std::string(n, '\0'); }

// Each character as a unit of the byte order, its high byte 0.
static std::string units(const std::string& s, bool be) {
    std::string w;
    for (char c : s) w += be ? std::string{'\0', c} : std::string{c, '\0'};
    return w;
}

// Byte text, then LE text from an odd offset and BE text from an odd one,
// which is LE text from the even offset after it.
static const std::string wide =
    "Plain" + Z + Z + units("Wide text", false) + Z + Z + units("Big end!", true) + Z;

// The start of an executable: no list holds its bytes.
static const std::string exe = "MZ\x90" + Z + "\x03" + Z + Z + Z + "\x04" + Z + "Hello, world" + Z;

static const std::string shares = Z + "12345" + Z + "ab123" + Z + "abcde" + Z;

static std::vector<row> rows() {
    // Laid out by hand, one row per case; the formatter would break up
    // the split literals ("\x82" "09") and the rows.
    // clang-format off
    std::vector<row> v = {
        {.name = "no argument", .args = {}, .out = usage, .status = 9},
        {.name = "one argument", .args = {"STR.LST"}, .out = usage, .status = 9},
        {.name = "defaults", .args = {"STR.LST", "PROG.EXE"}, .files = {{"PROG.EXE", sample}},
         .out = plain_banner() + done, .status = 0, .list = "Hello\r\nName:\x82" "09Value\r\n"},
        {.name = "empty source", .args = {"STR.LST", "PROG.EXE"}, .files = {{"PROG.EXE", ""}},
         .out = plain_banner() + done, .status = 0, .list = ""},
        {.name = "no string found, old list emptied", .args = {"STR.LST", "PROG.EXE"},
         .files = {{"PROG.EXE", Z + "abc" + Z}, {"STR.LST", "old content\r\n"}},
         .out = plain_banner() + done, .status = 0, .list = ""},
        {.name = "/M08", .args = {"STR.LST", "PROG.EXE", "/M08"},
         .files = {{"PROG.EXE", Z + "Hello" + Z + "Hello, world" + Z}},
         .out = plain_banner(8) + done, .status = 0, .list = "Hello, world\r\n"},
        {.name = "/MFF shows -1", .args = {"STR.LST", "PROG.EXE", "/MFF"},
         .files = {{"PROG.EXE", Z + "a" + Z}}, .out = plain_banner(-1) + done, .status = 0,
         .list = "a\r\n"},
        {.name = "/E1B", .args = {"STR.LST", "PROG.EXE", "/E1B"}, .files = {{"PROG.EXE", sample}},
         .out = banner("\x1b", "1B", 5, "PROG.EXE", "STR.LST") + done, .status = 0,
         .list = "Hello\r\nName:\x1b" "09Value\r\n"},
        {.name = "/E5C escapes the backslash", .args = {"STR.LST", "PROG.EXE", "/E5C"},
         .files = {{"PROG.EXE", Z + "TEMP\\LOG" + Z}},
         .out = banner("\\", "5C", 5, "PROG.EXE", "STR.LST") + done, .status = 0,
         .list = "TEMP\\5CLOG\r\n"},
        // Mended: with escape byte 0x00 the whole entry is written, NULs too.
        {.name = "/E00 writes whole entries", .args = {"STR.LST", "PROG.EXE", "/E00"},
         .files = {{"PROG.EXE", sample}}, .out = banner(Z, "00", 5, "PROG.EXE", "STR.LST") + done,
         .status = 0, .list = "Hello\r\nName:" + Z + "09Value\r\n"},
        {.name = "/E0A spreads entries over lines", .args = {"STR.LST", "PROG.EXE", "/E0A"},
         .files = {{"PROG.EXE", sample}},
         .out = banner("\n", "0A", 5, "PROG.EXE", "STR.LST") + done, .status = 0,
         .list = "Hello\r\nName:\r\n09Value\r\n"},
        {.name = "/E0D leaves a lone CR in the line", .args = {"STR.LST", "PROG.EXE", "/E0D"},
         .files = {{"PROG.EXE", Z + "ab\tcd\x1a" + "ab\x1a" + "cde" + Z}},
         .out = banner("\r", "0D", 5, "PROG.EXE", "STR.LST") + done, .status = 0,
         .list = "ab\r09cd\r\n"},
        {.name = "/E1A stays in the line", .args = {"STR.LST", "PROG.EXE", "/E1A"},
         .files = {{"PROG.EXE", Z + "ab\tcd" + Z + "efghi" + Z}},
         .out = banner("\x1a", "1A", 5, "PROG.EXE", "STR.LST") + done, .status = 0,
         .list = "ab\x1a" "09cd\r\nefghi\r\n"},

        // The same text at both alignments and in both byte orders.
        {.name = "/W01 /O0A", .args = {"STR.LST", "PROG.EXE", "/W01", "/O0A"},
         .files = {{"PROG.EXE", wide}}, .out = plain_banner(5, le + dec) + done, .status = 0,
         .list = "0\tPlain\r\n7\tWide text\r\n28\tBig end!\r\n"},
        {.name = "/W02 /O0A", .args = {"STR.LST", "PROG.EXE", "/W02", "/O0A"},
         .files = {{"PROG.EXE", wide}}, .out = plain_banner(5, be + dec) + done, .status = 0,
         .list = "0\tPlain\r\n6\tWide text\r\n27\tBig end!\r\n"},
        {.name = "/W01 /O10", .args = {"STR.LST", "PROG.EXE", "/W01", "/O10"},
         .files = {{"PROG.EXE", wide}}, .out = plain_banner(5, le + hex) + done, .status = 0,
         .list = "00000000\tPlain\r\n00000007\tWide text\r\n0000001C\tBig end!\r\n"},
        {.name = "/o08 /w01 in lower case", .args = {"STR.LST", "PROG.EXE", "/o08", "/w01"},
         .files = {{"PROG.EXE", wide}}, .out = plain_banner(5, le + oct) + done, .status = 0,
         .list = "0\tPlain\r\n7\tWide text\r\n34\tBig end!\r\n"},
        {.name = "/W00", .args = {"STR.LST", "PROG.EXE", "/W00"}, .files = {{"PROG.EXE", wide}},
         .out = plain_banner() + done, .status = 0, .list = "Plain\r\n"},
        {.name = "/W01 then /W00", .args = {"STR.LST", "PROG.EXE", "/W01", "/W00"},
         .files = {{"PROG.EXE", wide}}, .out = plain_banner() + done, .status = 0,
         .list = "Plain\r\n"},
        // Characters beyond ASCII: DEL the escape byte unless an /E says
        // otherwise, wherever it stands; /U00 the default.
        {.name = "/U01", .args = {"STR.LST", "PROG.EXE", "/U01"}, .files = {{"PROG.EXE", accented}},
         .out = banner("\x7f", "7F", 5, "PROG.EXE", "STR.LST") + done, .status = 0,
         .list = "Name:\x7f" "09Größe\r\nПривет\r\n"},
        {.name = "/E5C before /U01", .args = {"STR.LST", "PROG.EXE", "/E5C", "/u01"},
         .files = {{"PROG.EXE", accented}},
         .out = banner("\\", "5C", 5, "PROG.EXE", "STR.LST") + done, .status = 0,
         .list = "Name:\\09Größe\r\nПривет\r\n"},
        {.name = "/E5C after /U01", .args = {"STR.LST", "PROG.EXE", "/U01", "/E5C"},
         .files = {{"PROG.EXE", accented}},
         .out = banner("\\", "5C", 5, "PROG.EXE", "STR.LST") + done, .status = 0,
         .list = "Name:\\09Größe\r\nПривет\r\n"},
        {.name = "/U00", .args = {"STR.LST", "PROG.EXE", "/U00"}, .files = {{"PROG.EXE", accented}},
         .out = plain_banner() + done, .status = 0, .list = "Name:\x82" "09Gr\r\n"},
        {.name = "/U01 then /U00", .args = {"STR.LST", "PROG.EXE", "/U01", "/U00"},
         .files = {{"PROG.EXE", accented}}, .out = plain_banner() + done, .status = 0,
         .list = "Name:\x82" "09Gr\r\n"},
        {.name = "/O00", .args = {"STR.LST", "PROG.EXE", "/O00"}, .files = {{"PROG.EXE", sample}},
         .out = plain_banner() + done, .status = 0, .list = "Hello\r\nName:\x82" "09Value\r\n"},
        {.name = "/O10 then /O00", .args = {"STR.LST", "PROG.EXE", "/O10", "/O00"},
         .files = {{"PROG.EXE", sample}}, .out = plain_banner() + done, .status = 0,
         .list = "Hello\r\nName:\x82" "09Value\r\n"},
        {.name = "/O0A then /O08", .args = {"STR.LST", "PROG.EXE", "/O0A", "/O08"},
         .files = {{"PROG.EXE", rep0(9) + sample}}, .out = plain_banner(5, oct) + done, .status = 0,
         .list = "12\tHello\r\n20\tName:\x82" "09Value\r\n"},
        {.name = "/O0A with /E0A", .args = {"STR.LST", "PROG.EXE", "/O0A", "/E0A"},
         .files = {{"PROG.EXE", sample}},
         .out = banner("\n", "0A", 5, "PROG.EXE", "STR.LST", dec) + done, .status = 0,
         .list = "1\tHello\r\n7\tName:\r\n09Value\r\n"},
        {.name = "/L00", .args = {"STR.LST", "PROG.EXE", "/L00"}, .files = {{"PROG.EXE", shares}},
         .out = plain_banner(5, "Letter share = any.\n") + done, .status = 0, .list = "12345\r\nab123\r\nabcde\r\n"},
        {.name = "/l01", .args = {"STR.LST", "PROG.EXE", "/l01"}, .files = {{"PROG.EXE", shares}},
         .out = plain_banner(5, "Letter share = more than 1 percent.\n") + done, .status = 0, .list = "ab123\r\nabcde\r\n"},
        {.name = "/L63", .args = {"STR.LST", "PROG.EXE", "/L63"},
         .files = {{"PROG.EXE", shares + "abcd " + Z}}, .out = plain_banner(5, "Letter share = more than 99 percent.\n") + done,
         .status = 0, .list = "abcde\r\nabcd \r\n"},
        {.name = "/L00 then /L32", .args = {"STR.LST", "PROG.EXE", "/L00", "/L32"},
         .files = {{"PROG.EXE", shares}}, .out = plain_banner() + done, .status = 0,
         .list = "abcde\r\n"},
        // Each added switch that is not its default has a line of the banner.
        {.name = "new switches in the banner", .args = {"STR.LST", "PROG.EXE", "/W02", "/M03",
         "/O10", "/L00", "/E41"}, .files = {{"PROG.EXE", Z + "xy" + Z}},
         .out = banner("A", "41", 3, "PROG.EXE", "STR.LST", be + hex + "Letter share = any.\n")
             + done, .status = 0, .list = ""},
        {.name = "defaults given leave the banner", .args = {"STR.LST", "PROG.EXE", "/W00",
         "/O00", "/L32"}, .files = {{"PROG.EXE", Z + "xy" + Z}}, .out = plain_banner() + done,
         .status = 0, .list = ""},
        {.name = "--help", .args = {"--help"}, .out = help, .status = 0},
        {.name = "--version", .args = {"--version"}, .out = "KAVRO " KAVRO_VERSION "\n",
         .status = 0},
        {.name = "--help with a source is a list name", .args = {"--help", "PROG.EXE"},
         .files = {{"PROG.EXE", sample}}, .out = banner("\x82", "82", 5, "PROG.EXE", "--help")
             + done, .status = 0, .list = "Hello\r\nName:\x82" "09Value\r\n",
         .list_name = "--help"},
        {.name = "-h is no option", .args = {"-h"}, .out = usage, .status = 9},

        {.name = "switch error: no mark", .args = {"STR.LST", "PROG.EXE", "X"},
         .out = usage + msg("Invalid command", "X"), .status = 9},
        {.name = "switch error: minus", .args = {"STR.LST", "PROG.EXE", "-E41"},
         .out = usage + msg("Invalid command", "-E41"), .status = 9},
        {.name = "switch error: empty", .args = {"STR.LST", "PROG.EXE", ""},
         .out = usage + msg("Invalid command", ""), .status = 9},
        {.name = "switch error: letter", .args = {"STR.LST", "PROG.EXE", "/X41"},
         .out = msg("Invalid command", "/X41"), .status = 9},
        {.name = "switch error: lone mark", .args = {"STR.LST", "PROG.EXE", "/"},
         .out = msg("Invalid command", "/"), .status = 9},
        // No UTF-8, so it cannot reach a Windows program as it is.
        {.name = "switch error: accented letter", .args = {"STR.LST", "PROG.EXE", "/\xe9" "41"},
         .out = msg("Invalid command", "/\xe9" "41"), .status = 9, .on = posix_only},
        // Mended: an absolute path was read as a switch (/M with "ed").
        {.name = "switch error: a path", .args = {"STR.LST", "PROG.EXE", "/media/usb/fw.bin"},
         .out = usage + msg("Invalid command", "/media/usb/fw.bin"), .status = 9},
        {.name = "switch error: a path after a switch",
         .args = {"STR.LST", "PROG.EXE", "/M08", "/ecad/x"},
         .out = usage + msg("Invalid command", "/ecad/x"), .status = 9},
        {.name = "switch error: a second slash", .args = {"STR.LST", "PROG.EXE", "/E41/"},
         .out = usage + msg("Invalid command", "/E41/"), .status = 9},
        {.name = "switch error: first bad stops",
         .args = {"STR.LST", "PROG.EXE", "/E41", "junk", "/M09"},
         .out = usage + msg("Invalid command", "junk"), .status = 9},
        {.name = "switch error: /W03", .args = {"STR.LST", "PROG.EXE", "/W03"},
         .out = msg("Invalid command", "/W03"), .status = 9},
        {.name = "switch error: /WFF", .args = {"STR.LST", "PROG.EXE", "/WFF"},
         .out = msg("Invalid command", "/WFF"), .status = 9},
        {.name = "switch error: /O09", .args = {"STR.LST", "PROG.EXE", "/O09"},
         .out = msg("Invalid command", "/O09"), .status = 9},
        {.name = "switch error: /O11", .args = {"STR.LST", "PROG.EXE", "/O11"},
         .out = msg("Invalid command", "/O11"), .status = 9},
        {.name = "switch error: /o0b", .args = {"STR.LST", "PROG.EXE", "/o0b"},
         .out = msg("Invalid command", "/o0b"), .status = 9},
        {.name = "switch error: /U02", .args = {"STR.LST", "PROG.EXE", "/U02"},
         .out = msg("Invalid command", "/U02"), .status = 9},
        {.name = "hex error: /U0G", .args = {"STR.LST", "PROG.EXE", "/U0G"},
         .out = msg("Invalid HEX digit", "0G"), .status = 11},
        {.name = "switch error: /L64", .args = {"STR.LST", "PROG.EXE", "/L64"},
         .out = msg("Invalid command", "/L64"), .status = 9},
        {.name = "switch error: /LFF", .args = {"STR.LST", "PROG.EXE", "/LFF"},
         .out = msg("Invalid command", "/LFF"), .status = 9},
        {.name = "switch error: after good new ones",
         .args = {"STR.LST", "PROG.EXE", "/W01", "/O10", "/L00", "/O0C"},
         .out = msg("Invalid command", "/O0C"), .status = 9},
        {.name = "hex error: /Wx1", .args = {"STR.LST", "PROG.EXE", "/Wx1"},
         .out = msg("Invalid HEX digit", "x1"), .status = 11},
        {.name = "hex error: /O1", .args = {"STR.LST", "PROG.EXE", "/O1"},
         .out = "\n*** Invalid HEX digit : 1 ***\n", .status = 11},
        {.name = "hex error: /L", .args = {"STR.LST", "PROG.EXE", "/L"},
         .out = "\n*** Invalid HEX digit :  ***\n", .status = 11},
        {.name = "hex error: /L6g", .args = {"STR.LST", "PROG.EXE", "/L6g"},
         .out = msg("Invalid HEX digit", "6g"), .status = 11},
        {.name = "hex error: one digit", .args = {"STR.LST", "PROG.EXE", "/M5"},
         .out = msg("Invalid HEX digit", "5"), .status = 11},
        {.name = "hex error: prefix", .args = {"STR.LST", "PROG.EXE", "/M0x10"},
         .out = msg("Invalid HEX digit", "0x"), .status = 11},
        {.name = "hex error: first digit", .args = {"STR.LST", "PROG.EXE", "/Eg1"},
         .out = msg("Invalid HEX digit", "g1"), .status = 11},
        {.name = "hex error: second digit", .args = {"STR.LST", "PROG.EXE", "/E1g"},
         .out = msg("Invalid HEX digit", "1g"), .status = 11},
        // Mended: a too-short switch shows only the characters it has.
        {.name = "hex error: /E4", .args = {"STR.LST", "PROG.EXE", "/E4"},
         .out = "\n*** Invalid HEX digit : 4 ***\n", .status = 11},
        {.name = "hex error: /M", .args = {"STR.LST", "PROG.EXE", "/M"},
         .out = "\n*** Invalid HEX digit :  ***\n", .status = 11},
        {.name = "hex error after a good switch", .args = {"STR.LST", "PROG.EXE", "/E41", "/e"},
         .out = "\n*** Invalid HEX digit :  ***\n", .status = 11},

        // Mended: the list is emptied only once the source is open, so a
        // list that was there is left as it was.
        {.name = "missing source", .args = {"STR.LST", "PROG.EXE"},
         .files = {{"STR.LST", "old\r\n"}},
         .out = plain_banner() + msg("Can't open file", "PROG.EXE"), .status = 2,
         .list = "old\r\n"},
        {.name = "missing source, no list before", .args = {"STR.LST", "PROG.EXE"},
         .out = plain_banner() + msg("Can't open file", "PROG.EXE"), .status = 2, .list = ""},
        {.name = "names the wrong way round", .args = {"PROG.EXE", "STR.LST"},
         .files = {{"PROG.EXE", sample}},
         .out = banner("\x82", "82", 5, "STR.LST", "PROG.EXE") + msg("Can't open file", "STR.LST"),
         .status = 2, .list = sample, .list_name = "PROG.EXE"},
        // Mended: once both files existed, swapped names emptied the program
        // and wrote the old list's strings into it.
        {.name = "names the wrong way round, both there", .args = {"PROG.EXE", "STR.LST"},
         .files = {{"PROG.EXE", exe}, {"STR.LST", "Hello\r\n"}},
         .out = banner("\x82", "82", 5, "STR.LST", "PROG.EXE") + msg("Can't open file", "PROG.EXE"),
         .status = 2, .list = exe, .list_name = "PROG.EXE"},
        {.name = "a text of LF lines is no list", .args = {"NOTES.TXT", "PROG.EXE"},
         .files = {{"PROG.EXE", sample}, {"NOTES.TXT", "line one\nline two\n"}},
         .out = banner("\x82", "82", 5, "PROG.EXE", "NOTES.TXT") + msg("Can't open file", "NOTES.TXT"),
         .status = 2, .list = "line one\nline two\n", .list_name = "NOTES.TXT"},
        {.name = "a list of other switches is emptied", .args = {"STR.LST", "PROG.EXE"},
         .files = {{"PROG.EXE", sample}, {"STR.LST", "00000007\tab\x82" "09cd\r\n1\tx" + Z + "0Ay\r\n"}},
         .out = plain_banner() + done, .status = 0, .list = "Hello\r\nName:\x82" "09Value\r\n"},
        {.name = "source in a missing folder", .args = {"STR.LST", "nodir/PROG.EXE"},
         .files = {{"STR.LST", "old\r\n"}},
         .out = banner("\x82", "82", 5, "nodir/PROG.EXE", "STR.LST")
             + msg("Can't open file", "nodir/PROG.EXE"), .status = 2, .list = "old\r\n"},
        {.name = "list is a folder", .args = {"adir", "PROG.EXE"}, .files = {{"PROG.EXE", sample}},
         .out = banner("\x82", "82", 5, "PROG.EXE", "adir") + msg("Can't open file", "adir"),
         .status = 2, .list_name = "",
         .setup = [](const std::string& d) { make_dir(d + "/adir"); }},
        {.name = "list in a missing folder", .args = {"nodir/STR.LST", "PROG.EXE"},
         .files = {{"PROG.EXE", sample}},
         .out = banner("\x82", "82", 5, "PROG.EXE", "nodir/STR.LST")
             + msg("Can't open file", "nodir/STR.LST"), .status = 2, .list_name = ""},
        // On Windows a name that begins with a slash is on the current
        // drive, and under Wine it is a Unix path: no folder of the test's.
        {.name = "names starting with a slash are files", .args = {"$D/STR.LST", "$D/PROG.EXE"},
         .files = {{"PROG.EXE", sample}},
         .out = banner("\x82", "82", 5, "$D/PROG.EXE", "$D/STR.LST") + done, .status = 0,
         .list = "Hello\r\nName:\x82" "09Value\r\n", .on = posix_only},
        // Bytes that are no UTF-8 cannot reach a Windows program.
        {.name = "names are raw bytes", .args = {"l st\x82", "s\xffrc"},
         .files = {{"s\xffrc", sample}},
         .out = banner("\x82", "82", 5, "s\xffrc", "l st\x82") + done, .status = 0,
         .list = "Hello\r\nName:\x82" "09Value\r\n", .list_name = "l st\x82", .on = posix_only},
        {.name = "names in UTF-8", .args = {"l\xc3\xafst \xe2\x82\xac.lst", "\xce\xbb.exe"},
         .files = {{"\xce\xbb.exe", sample}},
         .out = banner("\x82", "82", 5, "\xce\xbb.exe", "l\xc3\xafst \xe2\x82\xac.lst") + done,
         .status = 0, .list = "Hello\r\nName:\x82" "09Value\r\n",
         .list_name = "l\xc3\xafst \xe2\x82\xac.lst"},
        // Read in binary: a Ctrl-Z ends a string, not the source.
        {.name = "Ctrl-Z in the source", .args = {"STR.LST", "PROG.EXE"},
         .files = {{"PROG.EXE", "Before\x1a" "After Ctrl-Z" + Z}}, .out = plain_banner() + done,
         .status = 0, .list = "Before\r\nAfter Ctrl-Z\r\n"},

        // Mended: a read error is reported, not taken as the end, and one
        // at the first read leaves the list as it was. Windows does not
        // open a folder as a file at all.
        {.name = "source is a folder, read error", .args = {"STR.LST", "sdir"},
         .files = {{"STR.LST", "old\r\n"}},
         .out = banner("\x82", "82", 5, "sdir", "STR.LST") + msg("Can't read file", "sdir"),
         .status = 4, .list = "old\r\n",
         .setup = [](const std::string& d) { make_dir(d + "/sdir"); }, .on = posix_only},
        {.name = "source is a folder, not opened", .args = {"STR.LST", "sdir"},
         .out = banner("\x82", "82", 5, "sdir", "STR.LST") + msg("Can't open file", "sdir"),
         .status = 2, .list = "",
         .setup = [](const std::string& d) { make_dir(d + "/sdir"); }, .on = windows_only},
        // Mended: write errors are reported, with no completion message.
        {.name = "list on a full disk", .args = {"/dev/full", "PROG.EXE"},
         .files = {{"PROG.EXE", sample}},
         .out = banner("\x82", "82", 5, "PROG.EXE", "/dev/full")
             + msg("Can't write file", "/dev/full"), .status = 5, .list_name = "",
         .on = posix_only},
        // Mended: a list file that is the source is refused, not emptied.
        {.name = "list is the source", .args = {"PROG.EXE", "PROG.EXE"},
         .files = {{"PROG.EXE", sample}},
         .out = banner("\x82", "82", 5, "PROG.EXE", "PROG.EXE")
             + msg("Can't open file", "PROG.EXE"), .status = 2, .list = sample,
         .list_name = "PROG.EXE"},
        {.name = "list is the source by another path", .args = {"./PROG.EXE", "PROG.EXE"},
         .files = {{"PROG.EXE", sample}},
         .out = banner("\x82", "82", 5, "PROG.EXE", "./PROG.EXE")
             + msg("Can't open file", "./PROG.EXE"), .status = 2, .list = sample,
         .list_name = "PROG.EXE"},
        {.name = "list is a hard link to the source", .args = {"LINK.LST", "PROG.EXE"},
         .files = {{"PROG.EXE", sample}},
         .out = banner("\x82", "82", 5, "PROG.EXE", "LINK.LST")
             + msg("Can't open file", "LINK.LST"), .status = 2, .list = sample,
         .list_name = "PROG.EXE",
         .setup = [](const std::string& d) {
             fs::create_hard_link(d + "/PROG.EXE", d + "/LINK.LST");
         }},
        {.name = "list is a symbolic link to the source", .args = {"LINK.LST", "PROG.EXE"},
         .files = {{"PROG.EXE", sample}},
         .out = banner("\x82", "82", 5, "PROG.EXE", "LINK.LST")
             + msg("Can't open file", "LINK.LST"), .status = 2, .list = sample,
         .list_name = "PROG.EXE",
         .setup = [](const std::string& d) { fs::create_symlink("PROG.EXE", d + "/LINK.LST"); },
         .on = posix_only},

        // "-" names a standard stream; "./-" is a file of that name.
        {.name = "list - is standard output", .args = {"-", "PROG.EXE"},
         .files = {{"PROG.EXE", sample}}, .out = banner("PROG.EXE", "-") + done, .status = 0,
         .list = "Hello\r\nName:\x82" "09Value\r\n", .list_name = "-"},
        {.name = "list -, no source: usage on stderr", .args = {"-"}, .out = usage, .status = 9,
         .list = "", .list_name = "-"},
        {.name = "list -, bad switch: usage on stderr", .args = {"-", "PROG.EXE", "X"},
         .files = {{"PROG.EXE", sample}}, .out = usage + msg("Invalid command", "X"),
         .status = 9, .list = "", .list_name = "-"},
        {.name = "list -, hex error on stderr", .args = {"-", "PROG.EXE", "/E1g"},
         .files = {{"PROG.EXE", sample}}, .out = msg("Invalid HEX digit", "1g"), .status = 11,
         .list = "", .list_name = "-"},
        {.name = "list -, missing source", .args = {"-", "PROG.EXE"},
         .out = banner("PROG.EXE", "-") + msg("Can't open file", "PROG.EXE"), .status = 2,
         .list = "", .list_name = "-"},
        {.name = "list -, /E0A", .args = {"-", "PROG.EXE", "/E0A"},
         .files = {{"PROG.EXE", sample}}, .out = banner("\n", "0A", 5, "PROG.EXE", "-") + done,
         .status = 0, .list = "Hello\r\nName:\r\n09Value\r\n", .list_name = "-"},
        {.name = "source - is standard input", .args = {"STR.LST", "-"},
         .files = {{"PROG.EXE", sample}}, .in = "PROG.EXE", .out = banner("-", "STR.LST") + done,
         .status = 0, .list = "Hello\r\nName:\x82" "09Value\r\n"},
        {.name = "list and source -", .args = {"-", "-"}, .files = {{"PROG.EXE", sample}},
         .in = "PROG.EXE", .out = banner("-", "-") + done, .status = 0,
         .list = "Hello\r\nName:\x82" "09Value\r\n", .list_name = "-"},
        {.name = "list is standard input, the source", .args = {"PROG.EXE", "-"},
         .files = {{"PROG.EXE", sample}}, .in = "PROG.EXE",
         .out = banner("-", "PROG.EXE") + msg("Can't open file", "PROG.EXE"), .status = 2,
         .list = sample, .list_name = "PROG.EXE"},
        {.name = "list ./- is a file", .args = {"./-", "PROG.EXE"}, .files = {{"PROG.EXE", sample}},
         .out = banner("PROG.EXE", "./-") + done, .status = 0,
         .list = "Hello\r\nName:\x82" "09Value\r\n", .list_name = "./-"},
        {.name = "source ./- is a file", .args = {"STR.LST", "./-"}, .files = {{"-", sample}},
         .out = banner("./-", "STR.LST") + done, .status = 0,
         .list = "Hello\r\nName:\x82" "09Value\r\n"},
        // File names on Windows ignore letter case.
        {.name = "list is the source in other letters", .args = {"prog.exe", "PROG.EXE"},
         .files = {{"PROG.EXE", sample}},
         .out = banner("\x82", "82", 5, "PROG.EXE", "prog.exe")
             + msg("Can't open file", "prog.exe"), .status = 2, .list = sample,
         .list_name = "PROG.EXE", .on = windows_only},
    };

    // A source of exactly one block, and one a byte longer whose string
    // crosses the cut; both end in a string, which is kept.
    v.push_back({.name = "one full block", .args = {"STR.LST", "PROG.EXE"},
                 .files = {{"PROG.EXE", std::string(block_size - 8, '\0') + "abcdefgh"}},
                 .out = plain_banner() + done, .status = 0, .list = "abcdefgh\r\n"});
    v.push_back({.name = "block plus one", .args = {"STR.LST", "PROG.EXE"},
                 .files = {{"PROG.EXE", std::string(block_size - 5, '\0') + "abcdef"}},
                 .out = plain_banner() + done, .status = 0, .list = "abcdef\r\n"});
    v.push_back({.name = "string across the cut", .args = {"STR.LST", "PROG.EXE"},
                 .files = {{"PROG.EXE", std::string(block_size - 4, '\0') + "ab\tcdef" + Z}},
                 .out = plain_banner() + done, .status = 0, .list = "ab\x82" "09cdef\r\n"});

    // The longest run with every byte escaped, through the whole tool.
    std::string slashes;
    for (int i = 0; i < 1023; i++) slashes += "\\5C";
    v.push_back({.name = "longest entry", .args = {"STR.LST", "PROG.EXE", "/E5C"},
                 .files = {{"PROG.EXE", Z + std::string(1023, '\\') + Z}},
                 .out = banner("\\", "5C", 5, "PROG.EXE", "STR.LST") + done, .status = 0,
                 .list = slashes + "\r\n"});
    // Mended: a long run that the source ends is split and kept whole.
    v.push_back({.name = "long run at the end", .args = {"STR.LST", "PROG.EXE"},
                 .files = {{"PROG.EXE", Z + std::string(1030, 'L')}}, .out = plain_banner() + done,
                 .status = 0,
                 .list = std::string(1023, 'L') + "\r\n" + std::string(7, 'L') + "\r\n"});

    // Enough lines to fill the list buffer several times: the first failed
    // write ends the run.
    std::string many;
    for (int i = 0; i < 40000; i++) many += "String number x" + Z;
    v.push_back({.name = "full disk mid-run", .args = {"/dev/full", "PROG.EXE"},
                 .files = {{"PROG.EXE", many}},
                 .out = banner("\x82", "82", 5, "PROG.EXE", "/dev/full")
                     + msg("Can't write file", "/dev/full"), .status = 5, .list_name = "",
                 .on = posix_only});
    std::string many_list;
    for (int i = 0; i < 40000; i++) many_list += "String number x\r\n";
    v.push_back({.name = "many lines", .args = {"STR.LST", "PROG.EXE"},
                 .files = {{"PROG.EXE", many}}, .out = plain_banner() + done, .status = 0,
                 .list = many_list});
    // clang-format on
    return v;
}

static std::string subst(std::string s, const std::string& dir) {
    for (size_t at; (at = s.find("$D")) != std::string::npos;) s.replace(at, 2, dir);
    return s;
}

static std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) {
        // UTF-8 on every platform; C++20 gives it as char8_t.
        auto name = e.path().filename().u8string();
        names.insert(std::string(name.begin(), name.end()));
    }
    return names;
}

// The rows of this platform, each a test of its own named by its words.
static std::vector<row> rows_here() {
    std::vector<row> v;
    for (auto& r : rows())
        if (r.on != (on_windows ? posix_only : windows_only)) v.push_back(r);
    return v;
}

// A row's name stands for the whole row in GoogleTest's listing.
static void PrintTo(const row& r, std::ostream* os) { *os << r.name; }

class RunRow : public testing::TestWithParam<row> {};

TEST_P(RunRow, ByteForByte) {
    const row& r = GetParam();
    std::string dir = make_temp_dir();
    for (auto& [name, bytes] : r.files) write_file(dir + "/" + name, bytes);
    if (r.setup) r.setup(dir);
    std::set<std::string> before = entries(dir);

    std::vector<std::string> args;
    for (auto& a : r.args) args.push_back(subst(a, dir));
    outcome o = run_tool(args, dir, r.in);
    bool to_out = r.list_name == "-";
    EXPECT_EQ(o.status, r.status);
    EXPECT_EQ(to_out ? o.err : o.out, console_text(subst(r.out, dir)));
    EXPECT_EQ(to_out ? o.out : o.err, to_out ? r.list.value_or("") : "");
    if (r.list && !to_out) {
        EXPECT_EQ(read_file(dir + "/" + r.list_name), *r.list);
    } else {
        EXPECT_EQ(entries(dir), before) << "a file was created";
    }
    // Every file the row made beforehand is untouched unless it is the list.
    for (auto& [name, bytes] : r.files)
        if (name != r.list_name) {
            EXPECT_EQ(read_file(dir + "/" + name), bytes) << name;
        }
    EXPECT_TRUE(remove_dir(dir));
}

INSTANTIATE_TEST_SUITE_P(Run, RunRow, testing::ValuesIn(rows_here()),
                         [](const auto& info) { return row_name(info.param.name); });

TEST(Run, ListFileModeIsAnOrdinaryNewFile) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no umask or POSIX file modes";
#else
    std::string dir = make_temp_dir();
    write_file(dir + "/PROG.EXE", sample);
    // The tool takes the umask it is started with; under 022 alone a fixed
    // mode of 0644 could pass for it.
    for (mode_t mask : {022, 0, 002}) {
        mode_t old = umask(mask);
        outcome o = run_tool({"STR.LST", "PROG.EXE"}, dir);
        umask(old);
        struct stat st;
        ASSERT_EQ(o.status, 0);
        ASSERT_EQ(stat((dir + "/STR.LST").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << "umask " << std::oct << mask;
        ASSERT_EQ(unlink((dir + "/STR.LST").c_str()), 0);
    }
    EXPECT_TRUE(remove_dir(dir));
#endif
}

// Show that the source is opened denying other writers where the platform
// has share modes: a source that another program holds open for writing is
// refused on Windows. POSIX has no share modes; the run goes through.
TEST(Run, SourceHeldOpenForWriting) {
    std::string dir = make_temp_dir();
    write_file(dir + "/PROG.EXE", sample);
    {
        std::ofstream writer(dir + "/PROG.EXE", std::ios::binary | std::ios::app);
        ASSERT_TRUE(writer.is_open());
        outcome o = run_tool({"STR.LST", "PROG.EXE"}, dir);
        if (on_windows) {
            EXPECT_EQ(o.status, 2);
            EXPECT_EQ(o.out, console_text(plain_banner() + msg("Can't open file", "PROG.EXE")));
            EXPECT_EQ(read_file(dir + "/STR.LST"), "");
        } else {
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(read_file(dir + "/STR.LST"),
                      "Hello\r\nName:\x82"
                      "09Value\r\n");
        }
    }
    EXPECT_TRUE(remove_dir(dir));
}

// POSIX only: a FIFO. A pipe hands over what has been written so far, so a
// read may return less than was asked before the source has ended; the
// strings of both writes must reach the list.
TEST(Run, FifoSourceWrittenInTwoParts) {
#ifdef _WIN32
    GTEST_SKIP() << "a FIFO is POSIX only";
#else
    std::string dir = make_temp_dir();
    ASSERT_EQ(mkfifo((dir + "/PIPE").c_str(), 0644), 0);
    pid_t writer = fork();
    if (writer == 0) {
        int fd = open((dir + "/PIPE").c_str(), O_WRONLY);
        const std::string first = "first part" + Z, second = "second part" + Z;
        bool ok = fd >= 0 && write(fd, first.data(), first.size()) == ssize_t(first.size());
        // The pause lets the tool's read return the first part alone.
        usleep(200 * 1000);
        ok = ok && write(fd, second.data(), second.size()) == ssize_t(second.size());
        _exit(ok ? 0 : 1);
    }
    ASSERT_GT(writer, 0);
    outcome o = run_tool({"STR.LST", "PIPE"}, dir);
    int st = 0;
    waitpid(writer, &st, 0);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, banner("\x82", "82", 5, "PIPE", "STR.LST") + done);
    EXPECT_EQ(read_file(dir + "/STR.LST"), "first part\r\nsecond part\r\n");
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the writer could not write both parts";
    EXPECT_TRUE(remove_dir(dir));
#endif
}

// A sparse file of size bytes, holding needle 100 bytes before its end.
static void make_sparse(const std::string& path, uint64_t size, const std::string& needle) {
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.seekp(static_cast<std::streamoff>(size - 100));
        f.write(needle.data(), static_cast<std::streamsize>(needle.size()));
        ASSERT_TRUE(f.good());
    }
    fs::resize_file(path, size);
}

// The tool's run on args in dir, again while its peak memory reads as 0:
// Wine can lose the reading of a process that has just ended.
static outcome measured_run(const std::vector<std::string>& args, const std::string& dir) {
    outcome o;
    for (int tries = 0; tries < 3; tries++) {
        o = run_tool(args, dir);
        if (o.peak_kib > 0) break;
    }
    return o;
}

// A sparse source a little over 4 GiB, with a string near its end: sizes
// and offsets must not wrap at 32 bits. Memory stays flat: the peak may
// exceed that of a 256 MiB source by less than 8 MiB, so that reading the
// source whole, or in pieces that grow, fails; and the parallel pass that
// both take on a machine with several CPUs may add less than 64 MiB to a
// 1 MiB source's peak. The bounds are relative because a sanitizer or an
// emulator raises the floor of every run alike.
TEST(Run, SourceOver4GiB) {
    std::string dir = make_temp_dir();
    const std::string needle = "Found near the end";
    const uint64_t size = (uint64_t{1} << 32) + 4096;
    make_sparse(dir + "/SMALL.BIN", uint64_t{1} << 20, needle);
    make_sparse(dir + "/MID.BIN", uint64_t{1} << 28, needle);
    make_sparse(dir + "/BIG.BIN", size, needle);

    outcome small = measured_run({"SMALL.LST", "SMALL.BIN"}, dir);
    EXPECT_EQ(small.status, 0);
    outcome mid = measured_run({"MID.LST", "MID.BIN"}, dir);
    EXPECT_EQ(mid.status, 0);
    outcome o = measured_run({"STR.LST", "BIG.BIN"}, dir);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, console_text(banner("\x82", "82", 5, "BIG.BIN", "STR.LST") + done));
    EXPECT_EQ(read_file(dir + "/STR.LST"), needle + "\r\n");
    std::printf(
        "peak resident memory: %ld KiB for a %lld-byte source, %ld KiB for 256 MiB, %ld KiB for "
        "1 MiB\n",
        o.peak_kib, static_cast<long long>(size), mid.peak_kib, small.peak_kib);
    // An emulator's own code cache grows with the length of the run.
    const long slack_kib = (emulator_argv[0] ? 16 : 8) * 1024;
    bool read = small.peak_kib > 0 && mid.peak_kib > 0 && o.peak_kib > 0;
    if (!read && on_windows) {
        // Under Wine, whose readings can stay 0; the other platforms hold
        // the bounds.
        std::printf("no peak memory read: the bounds are not checked here\n");
        EXPECT_TRUE(remove_dir(dir));
        return;
    }
    EXPECT_TRUE(read) << "no peak memory read";
    EXPECT_LT(o.peak_kib, mid.peak_kib + slack_kib);
    EXPECT_LT(mid.peak_kib, small.peak_kib + 64 * 1024);
    EXPECT_TRUE(remove_dir(dir));
}

// Offsets of runs on both sides of 4 GiB in a sparse source, in hex and in
// decimal: the digits must be exact past 32 bits, and a run that crosses
// 4 GiB shows where it starts. Units past 4 GiB are the scanner's tests':
// with units, a source of NULs has no cut, and one pass through 4 GiB of
// them would hold up the suite.
TEST(Run, OffsetsPast4GiB) {
    const long long g = 1LL << 32;
    std::string dir = make_temp_dir();
    std::string path = dir + "/BIG.BIN";
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        const std::pair<long long, std::string> at[] = {
            {g - 100, "Before 4 GiB"}, {g - 3, "Across"}, {g + 10, "Past 4 GiB"}};
        for (auto& [off, text] : at) {
            f.seekp(static_cast<std::streamoff>(off));
            f.write(text.data(), static_cast<std::streamsize>(text.size()));
        }
        ASSERT_TRUE(f.good());
    }
    fs::resize_file(path, static_cast<uintmax_t>(g + 8192));
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    if (st.st_blocks * 512LL > (64LL << 20)) {
        EXPECT_TRUE(remove_dir(dir));
        GTEST_SKIP() << "the file system made no sparse file";
    }
#endif
    const struct {
        std::vector<std::string> sw;
        std::string modes;
        std::string list;
    } runs[] = {
        {{"/O10"}, hex, "FFFFFF9C\tBefore 4 GiB\r\nFFFFFFFD\tAcross\r\n10000000A\tPast 4 GiB\r\n"},
        {{"/O0A"},
         dec,
         "4294967196\tBefore 4 GiB\r\n4294967293\tAcross\r\n4294967306\tPast 4 GiB\r\n"},
    };
    for (auto& r : runs) {
        std::vector<std::string> args = {"STR.LST", "BIG.BIN"};
        args.insert(args.end(), r.sw.begin(), r.sw.end());
        outcome o = run_tool(args, dir);
        EXPECT_EQ(o.status, 0) << r.sw[0];
        EXPECT_EQ(o.out,
                  console_text(banner("\x82", "82", 5, "BIG.BIN", "STR.LST", r.modes) + done));
        EXPECT_EQ(read_file(dir + "/STR.LST"), r.list) << r.sw[0];
    }
    EXPECT_TRUE(remove_dir(dir));
}
