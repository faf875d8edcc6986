// Show that the built tool writes exactly the expected console bytes, list
// file bytes and exit status for each way a run can go. Each row runs in a
// fresh folder; "$D" in an argument or expected text stands for that folder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "capture.h"

static const std::string Z(1, '\0');

static const std::string usage =
    "\n"
    "\tKAVRO 1.1 - Find text string from executable files. By: Ostrel\n"
    "\tUsage    : KAVRO list_file src_file [switch]\n"
    "\tlist_file  - strings list contained in src_file.\n"
    "\tsrc_file   - binary source file.\n"
    "\t/E<xx>     - Setup escape ctrl code. Default: /E82 ('\x82')\n"
    "\t/M<xx>     - Min. string length.     Default: /M05\n"
    "\tCAUTION: Please refer the document for details.\n"
    "\n";

static std::string banner(std::string esc, const std::string& digits, int min,
                          const std::string& src, const std::string& list) {
    return "\nKAVRO 1.1 - Find text string from executable files. By: Ostrel\n"
           "\nEscape ctrl code = '" +
           esc + "' (0x" + digits + ")\tMin. string length = " + std::to_string(min) +
           " characters.\n\nRead strings within " + src + ", write to " + list + " ...";
}

static std::string plain_banner(int min = 5) {
    return banner("\x82", "82", min, "PROG.EXE", "STR.LST");
}

static const std::string done = "\n\nDone find text.\n\n";

static std::string msg(const std::string& head, const std::string& arg) {
    return "\n*** " + head + " : " + arg + " ***\n";
}

struct row {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;  // made before the run
    std::string out;
    int status;
    // The list file after the run; nullopt: no file besides those made.
    std::optional<std::string> list;
    std::string list_name = "STR.LST";
    std::function<void(const std::string&)> setup = nullptr;
};

static const std::string sample = Z + "Hello" + Z + "Name:\tValue" + Z + "abc";

static std::vector<row> rows() {
    // Laid out by hand, one row per case; the formatter would break up
    // the split literals ("\x82" "09") and the rows.
    // clang-format off
    std::vector<row> v = {
        {"no argument", {}, {}, usage, 9, std::nullopt},
        {"one argument", {"STR.LST"}, {}, usage, 9, std::nullopt},
        {"defaults", {"STR.LST", "PROG.EXE"}, {{"PROG.EXE", sample}},
         plain_banner() + done, 0, "Hello\r\nName:\x82" "09Value\r\n"},
        {"empty source", {"STR.LST", "PROG.EXE"}, {{"PROG.EXE", ""}},
         plain_banner() + done, 0, ""},
        {"no string found, old list emptied", {"STR.LST", "PROG.EXE"},
         {{"PROG.EXE", Z + "abc" + Z}, {"STR.LST", "old content\r\n"}},
         plain_banner() + done, 0, ""},
        {"/M08", {"STR.LST", "PROG.EXE", "/M08"},
         {{"PROG.EXE", Z + "Hello" + Z + "Hello, world" + Z}}, plain_banner(8) + done, 0,
         "Hello, world\r\n"},
        {"/MFF shows -1", {"STR.LST", "PROG.EXE", "/MFF"}, {{"PROG.EXE", Z + "a" + Z}},
         plain_banner(-1) + done, 0, "a\r\n"},
        {"/E1B", {"STR.LST", "PROG.EXE", "/E1B"}, {{"PROG.EXE", sample}},
         banner("\x1b", "1B", 5, "PROG.EXE", "STR.LST") + done, 0,
         "Hello\r\nName:\x1b" "09Value\r\n"},
        {"/E5C escapes the backslash", {"STR.LST", "PROG.EXE", "/E5C"},
         {{"PROG.EXE", Z + "TEMP\\LOG" + Z}},
         banner("\\", "5C", 5, "PROG.EXE", "STR.LST") + done, 0, "TEMP\\5CLOG\r\n"},
        // Mended: with escape byte 0x00 the whole entry is written, NULs too.
        {"/E00 writes whole entries", {"STR.LST", "PROG.EXE", "/E00"},
         {{"PROG.EXE", sample}}, banner(Z, "00", 5, "PROG.EXE", "STR.LST") + done, 0,
         "Hello\r\nName:" + Z + "09Value\r\n"},
        {"/E0A spreads entries over lines", {"STR.LST", "PROG.EXE", "/E0A"},
         {{"PROG.EXE", sample}}, banner("\n", "0A", 5, "PROG.EXE", "STR.LST") + done, 0,
         "Hello\r\nName:\r\n09Value\r\n"},
        {"/E0D leaves a lone CR in the line", {"STR.LST", "PROG.EXE", "/E0D"},
         {{"PROG.EXE", Z + "ab\tcd\x1a" + "ab\x1a" + "cde" + Z}},
         banner("\r", "0D", 5, "PROG.EXE", "STR.LST") + done, 0, "ab\r09cd\r\n"},
        {"/E1A stays in the line", {"STR.LST", "PROG.EXE", "/E1A"},
         {{"PROG.EXE", Z + "ab\tcd" + Z + "efghi" + Z}},
         banner("\x1a", "1A", 5, "PROG.EXE", "STR.LST") + done, 0,
         "ab\x1a" "09cd\r\nefghi\r\n"},

        {"switch error: no mark", {"STR.LST", "PROG.EXE", "X"}, {},
         usage + msg("Invalid command", "X"), 9, std::nullopt},
        {"switch error: minus", {"STR.LST", "PROG.EXE", "-E41"}, {},
         usage + msg("Invalid command", "-E41"), 9, std::nullopt},
        {"switch error: empty", {"STR.LST", "PROG.EXE", ""}, {},
         usage + msg("Invalid command", ""), 9, std::nullopt},
        {"switch error: letter", {"STR.LST", "PROG.EXE", "/X41"}, {},
         msg("Invalid command", "/X41"), 9, std::nullopt},
        {"switch error: lone mark", {"STR.LST", "PROG.EXE", "/"}, {},
         msg("Invalid command", "/"), 9, std::nullopt},
        {"switch error: accented letter", {"STR.LST", "PROG.EXE", "/\xe9" "41"}, {},
         msg("Invalid command", "/\xe9" "41"), 9, std::nullopt},
        {"switch error: first bad stops", {"STR.LST", "PROG.EXE", "/E41", "junk", "/M09"},
         {}, usage + msg("Invalid command", "junk"), 9, std::nullopt},
        {"hex error: one digit", {"STR.LST", "PROG.EXE", "/M5"}, {},
         msg("Invalid HEX digit", "5"), 11, std::nullopt},
        {"hex error: prefix", {"STR.LST", "PROG.EXE", "/M0x10"}, {},
         msg("Invalid HEX digit", "0x"), 11, std::nullopt},
        {"hex error: first digit", {"STR.LST", "PROG.EXE", "/Eg1"}, {},
         msg("Invalid HEX digit", "g1"), 11, std::nullopt},
        {"hex error: second digit", {"STR.LST", "PROG.EXE", "/E1g"}, {},
         msg("Invalid HEX digit", "1g"), 11, std::nullopt},
        // Mended: a too-short switch shows only the characters it has.
        {"hex error: /E4", {"STR.LST", "PROG.EXE", "/E4"}, {},
         "\n*** Invalid HEX digit : 4 ***\n", 11, std::nullopt},
        {"hex error: /M", {"STR.LST", "PROG.EXE", "/M"}, {},
         "\n*** Invalid HEX digit :  ***\n", 11, std::nullopt},
        {"hex error after a good switch", {"STR.LST", "PROG.EXE", "/E41", "/e"}, {},
         "\n*** Invalid HEX digit :  ***\n", 11, std::nullopt},

        {"missing source", {"STR.LST", "PROG.EXE"}, {{"STR.LST", "old\r\n"}},
         plain_banner() + msg("Can't open file", "PROG.EXE"), 2, ""},
        {"list is a folder", {"adir", "PROG.EXE"}, {{"PROG.EXE", sample}},
         banner("\x82", "82", 5, "PROG.EXE", "adir") + msg("Can't open file", "adir"), 2,
         std::nullopt, "", [](const std::string& d) { mkdir((d + "/adir").c_str(), 0755); }},
        {"list in a missing folder", {"nodir/STR.LST", "PROG.EXE"}, {{"PROG.EXE", sample}},
         banner("\x82", "82", 5, "PROG.EXE", "nodir/STR.LST") +
             msg("Can't open file", "nodir/STR.LST"),
         2, std::nullopt, ""},
        {"names starting with a slash are files", {"$D/STR.LST", "$D/PROG.EXE"},
         {{"PROG.EXE", sample}},
         banner("\x82", "82", 5, "$D/PROG.EXE", "$D/STR.LST") + done, 0,
         "Hello\r\nName:\x82" "09Value\r\n"},
        {"names are raw bytes", {"l st\x82", "s\xffrc"}, {{"s\xffrc", sample}},
         banner("\x82", "82", 5, "s\xffrc", "l st\x82") + done, 0,
         "Hello\r\nName:\x82" "09Value\r\n", "l st\x82"},

        // Mended: a read error is reported, not taken as the end.
        {"source is a folder", {"STR.LST", "sdir"}, {},
         banner("\x82", "82", 5, "sdir", "STR.LST") + msg("Can't read file", "sdir"), 4,
         "", "STR.LST", [](const std::string& d) { mkdir((d + "/sdir").c_str(), 0755); }},
        // Mended: write errors are reported, with no completion message.
        {"list on a full disk", {"/dev/full", "PROG.EXE"}, {{"PROG.EXE", sample}},
         banner("\x82", "82", 5, "PROG.EXE", "/dev/full") +
             msg("Can't write file", "/dev/full"),
         5, std::nullopt, ""},
        // Mended: a list file that is the source is refused, not emptied.
        {"list is the source", {"PROG.EXE", "PROG.EXE"}, {{"PROG.EXE", sample}},
         banner("\x82", "82", 5, "PROG.EXE", "PROG.EXE") + msg("Can't open file", "PROG.EXE"),
         2, sample, "PROG.EXE"},
        {"list is the source by another path", {"./PROG.EXE", "PROG.EXE"},
         {{"PROG.EXE", sample}},
         banner("\x82", "82", 5, "PROG.EXE", "./PROG.EXE") +
             msg("Can't open file", "./PROG.EXE"),
         2, sample, "PROG.EXE"},
        {"list is a hard link to the source", {"LINK.LST", "PROG.EXE"},
         {{"PROG.EXE", sample}},
         banner("\x82", "82", 5, "PROG.EXE", "LINK.LST") + msg("Can't open file", "LINK.LST"),
         2, sample, "PROG.EXE",
         [](const std::string& d) { link((d + "/PROG.EXE").c_str(), (d + "/LINK.LST").c_str()); }},
        {"list is a symbolic link to the source", {"LINK.LST", "PROG.EXE"},
         {{"PROG.EXE", sample}},
         banner("\x82", "82", 5, "PROG.EXE", "LINK.LST") + msg("Can't open file", "LINK.LST"),
         2, sample, "PROG.EXE",
         [](const std::string& d) { symlink("PROG.EXE", (d + "/LINK.LST").c_str()); }},
    };

    // A source of exactly one block, and one a byte longer whose string
    // crosses the cut; both end in a string, which is kept.
    v.push_back({"one full block", {"STR.LST", "PROG.EXE"},
                 {{"PROG.EXE", std::string(16378, '\0') + "abcdefgh"}},
                 plain_banner() + done, 0, "abcdefgh\r\n"});
    v.push_back({"block plus one", {"STR.LST", "PROG.EXE"},
                 {{"PROG.EXE", std::string(16381, '\0') + "abcdef"}},
                 plain_banner() + done, 0, "abcdef\r\n"});
    v.push_back({"string across the cut", {"STR.LST", "PROG.EXE"},
                 {{"PROG.EXE", std::string(16382, '\0') + "ab\tcdef" + Z}},
                 plain_banner() + done, 0, "ab\x82" "09cdef\r\n"});

    // The longest run with every byte escaped, through the whole tool.
    std::string slashes;
    for (int i = 0; i < 1023; i++) slashes += "\\5C";
    v.push_back({"longest entry", {"STR.LST", "PROG.EXE", "/E5C"},
                 {{"PROG.EXE", Z + std::string(1023, '\\') + Z}},
                 banner("\\", "5C", 5, "PROG.EXE", "STR.LST") + done, 0, slashes + "\r\n"});
    // Mended: a long run that the source ends is split and kept whole.
    v.push_back({"long run at the end", {"STR.LST", "PROG.EXE"},
                 {{"PROG.EXE", Z + std::string(1030, 'L')}}, plain_banner() + done, 0,
                 std::string(1023, 'L') + "\r\n" + std::string(7, 'L') + "\r\n"});

    // Enough lines to fill the list buffer several times: the first failed
    // write ends the run.
    std::string many;
    for (int i = 0; i < 40000; i++) many += "String number x" + Z;
    v.push_back({"full disk mid-run", {"/dev/full", "PROG.EXE"}, {{"PROG.EXE", many}},
                 banner("\x82", "82", 5, "PROG.EXE", "/dev/full") +
                     msg("Can't write file", "/dev/full"),
                 5, std::nullopt, ""});
    std::string many_list;
    for (int i = 0; i < 40000; i++) many_list += "String number x\r\n";
    v.push_back({"many lines", {"STR.LST", "PROG.EXE"}, {{"PROG.EXE", many}},
                 plain_banner() + done, 0, many_list});
    // clang-format on
    return v;
}

static std::string subst(std::string s, const std::string& dir) {
    for (size_t at; (at = s.find("$D")) != std::string::npos;) s.replace(at, 2, dir);
    return s;
}

static std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.insert(e->d_name);
    closedir(d);
    return names;
}

TEST(Run, EachRowByteForByte) {
    for (auto& r : rows()) {
        std::string dir = make_temp_dir();
        std::set<std::string> made;
        for (auto& [name, bytes] : r.files) {
            write_file(dir + "/" + name, bytes);
            made.insert(name);
        }
        if (r.setup) r.setup(dir);
        std::set<std::string> before = entries(dir);

        std::vector<std::string> args;
        for (auto& a : r.args) args.push_back(subst(a, dir));
        outcome o = run_tool(args, dir);

        EXPECT_EQ(o.status, r.status) << r.name;
        EXPECT_EQ(o.out, subst(r.out, dir)) << r.name;
        EXPECT_EQ(o.err, "") << r.name;
        if (r.list) {
            EXPECT_EQ(read_file(dir + "/" + r.list_name), *r.list) << r.name;
        } else {
            EXPECT_EQ(entries(dir), before) << r.name << ": a file was created";
        }
        // Every file the row made beforehand is untouched unless it is the list.
        for (auto& [name, bytes] : r.files)
            if (name != r.list_name) {
                EXPECT_EQ(read_file(dir + "/" + name), bytes) << r.name << ": " << name;
            }
        std::string rm = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(rm.c_str()), 0);
    }
}

TEST(Run, ListFileModeIsAnOrdinaryNewFile) {
    std::string dir = make_temp_dir();
    write_file(dir + "/PROG.EXE", sample);
    mode_t old = umask(022);
    outcome o = run_tool({"STR.LST", "PROG.EXE"}, dir);
    umask(old);
    struct stat st;
    ASSERT_EQ(o.status, 0);
    ASSERT_EQ(stat((dir + "/STR.LST").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::string rm = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(rm.c_str()), 0);
}

// A sparse source a little over 4 GiB, with a string near its end: sizes
// and offsets must not wrap at 32 bits. The peak memory is printed; the
// benchmark is what shows it flat.
TEST(Run, SourceOver4GiB) {
    std::string dir = make_temp_dir();
    std::string src = dir + "/BIG.BIN";
    const off_t size = (off_t{1} << 32) + 4096;
    int fd = open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    const char needle[] = "Found near the end";
    ASSERT_EQ(pwrite(fd, needle, sizeof needle - 1, size - 100),
              static_cast<ssize_t>(sizeof needle - 1));
    close(fd);

    outcome o = run_tool({"STR.LST", "BIG.BIN"}, dir);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, banner("\x82", "82", 5, "BIG.BIN", "STR.LST") + done);
    EXPECT_EQ(read_file(dir + "/STR.LST"), std::string(needle) + "\r\n");
    std::printf("peak resident memory for a %lld-byte source: %ld KiB\n",
                static_cast<long long>(size), o.peak_kib);
    std::string rm = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(rm.c_str()), 0);
}
