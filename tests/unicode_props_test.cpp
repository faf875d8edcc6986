// Show that the Unicode table gives each code point its general category,
// class, script and everyday mark as the Unicode Character Database states
// them, through every stage: single code points known from the standard,
// the class of each category, and counts over the whole code space that a
// slip in a stage's index or mask would change.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "unicode_props.h"

namespace {

enum cls { joins, format, ends };

struct point_row {
    uint32_t cp;
    uc_gc gc;
    cls c;
    bool letter;
    const char* sc;
    bool common;
};

// Each row as UnicodeData.txt and Scripts.txt give it; common as the
// first levels of GB 2312, JIS X 0208 and Big5 give it, and KS X 1001's
// Hangul syllables (U+D79D is its last, U+D7A3 is none of them).
const point_row point_rows[] = {
    {0x41, gc_Lu, joins, true, "Latn", false},
    {0xE9, gc_Ll, joins, true, "Latn", false},
    {0x01C5, gc_Lt, joins, true, "Latn", false},
    {0x02B0, gc_Lm, joins, true, "Latn", false},
    {0x2160, gc_Nl, joins, false, "Latn", false},
    {0x30, gc_Nd, joins, false, "Zyyy", false},
    {0x20, gc_Zs, joins, true, "Zyyy", false},
    {0x5F, gc_Pc, joins, false, "Zyyy", false},
    {0x2D, gc_Pd, joins, false, "Zyyy", false},
    {0x28, gc_Ps, joins, false, "Zyyy", false},
    {0x29, gc_Pe, joins, false, "Zyyy", false},
    {0xAB, gc_Pi, joins, false, "Zyyy", false},
    {0xBB, gc_Pf, joins, false, "Zyyy", false},
    {0x2B, gc_Sm, joins, false, "Zyyy", false},
    {0x5E, gc_Sk, joins, false, "Zyyy", false},
    {0x09, gc_Cc, ends, false, "Zyyy", false},
    {0x85, gc_Cc, ends, false, "Zyyy", false},
    {0xA0, gc_Zs, joins, true, "Zyyy", false},
    {0xAD, gc_Cf, format, false, "Zyyy", false},
    {0xB2, gc_No, joins, false, "Zyyy", false},
    {0x0301, gc_Mn, joins, true, "Zinh", false},
    {0x0378, gc_Cn, ends, false, "Zzzz", false},
    {0x0416, gc_Lu, joins, true, "Cyrl", false},
    {0x05D0, gc_Lo, joins, true, "Hebr", false},
    {0x0663, gc_Nd, joins, false, "Arab", false},
    {0x0903, gc_Mc, joins, true, "Deva", false},
    {0x0967, gc_Nd, joins, false, "Deva", false},
    {0x0CE6, gc_Nd, joins, false, "Knda", false},
    {0x0E51, gc_Nd, joins, false, "Thai", false},
    {0x1100, gc_Lo, joins, true, "Hang", false},
    {0x16EE, gc_Nl, joins, false, "Runr", false},
    {0x200B, gc_Cf, format, false, "Zyyy", false},
    {0x200D, gc_Cf, format, false, "Zinh", false},
    {0x200E, gc_Cf, format, false, "Zyyy", false},
    {0x202E, gc_Cf, format, false, "Zyyy", false},
    {0x2028, gc_Zl, ends, false, "Zyyy", false},
    {0x2029, gc_Zp, ends, false, "Zyyy", false},
    {0x20AC, gc_Sc, joins, false, "Zyyy", false},
    {0x20DD, gc_Me, joins, true, "Zinh", false},
    {0x3000, gc_Zs, joins, true, "Zyyy", false},
    {0x3001, gc_Po, joins, false, "Zyyy", false},
    {0x3005, gc_Lm, joins, true, "Hani", false},
    {0x3042, gc_Lo, joins, true, "Hira", false},
    {0x30A2, gc_Lo, joins, true, "Kana", false},
    {0x30FC, gc_Lm, joins, true, "Zyyy", false},
    {0x3400, gc_Lo, joins, true, "Hani", false},
    {0x4E00, gc_Lo, joins, true, "Hani", true},
    {0x4E02, gc_Lo, joins, true, "Hani", false},
    {0x4EEC, gc_Lo, joins, true, "Hani", true},
    {0x56FD, gc_Lo, joins, true, "Hani", true},
    {0x570B, gc_Lo, joins, true, "Hani", true},
    {0xA000, gc_Lo, joins, true, "Yiii", false},
    {0xAC00, gc_Lo, joins, true, "Hang", true},
    {0xD7A3, gc_Lo, joins, true, "Hang", false},
    {0xD79D, gc_Lo, joins, true, "Hang", true},
    {0xD800, gc_Cs, ends, false, "Zzzz", false},
    {0xDFFF, gc_Cs, ends, false, "Zzzz", false},
    {0xE000, gc_Co, ends, false, "Zzzz", false},
    {0xF8FF, gc_Co, ends, false, "Zzzz", false},
    {0xF900, gc_Lo, joins, true, "Hani", false},
    {0xFEFF, gc_Cf, format, false, "Zyyy", false},
    {0xFF11, gc_Nd, joins, false, "Zyyy", false},
    {0xFFFD, gc_So, joins, false, "Zyyy", false},
    {0xFFFE, gc_Cn, ends, false, "Zzzz", false},
    {0x10400, gc_Lu, joins, true, "Dsrt", false},
    {0x1D7CE, gc_Nd, joins, false, "Zyyy", false},
    {0x1F600, gc_So, joins, false, "Zyyy", false},
    {0x20000, gc_Lo, joins, true, "Hani", false},
    {0xE0001, gc_Cf, format, false, "Zyyy", false},
    {0xE0100, gc_Mn, joins, true, "Zinh", false},
    {0xF0000, gc_Co, ends, false, "Zzzz", false},
    {0x10FFFD, gc_Co, ends, false, "Zzzz", false},
    {0x10FFFF, gc_Cn, ends, false, "Zzzz", false},
    // Past the code space: unassigned, as the lookup promises.
    {0x110000, gc_Cn, ends, false, "Zzzz", false},
    {0xFFFFFFFF, gc_Cn, ends, false, "Zzzz", false},
};

cls class_of(uc_gc g) {
    if (uc_joins(g)) return joins;
    return uc_format(g) ? format : ends;
}

}  // namespace

TEST(UnicodeProps, KnownCodePoints) {
    for (const point_row& r : point_rows) {
        uc_props p = uc_lookup(r.cp);
        EXPECT_EQ(p.gc, r.gc) << std::hex << r.cp;
        EXPECT_EQ(class_of(p.gc), r.c) << std::hex << r.cp;
        EXPECT_EQ(uc_letter(p.gc), r.letter) << std::hex << r.cp;
        EXPECT_EQ(std::string(uc_sc_code(p.sc)), r.sc) << std::hex << r.cp;
        EXPECT_EQ(uc_common(r.cp), r.common) << std::hex << r.cp;
    }
}

// Every category falls in exactly one class: joins (L, M, N, P, S, Zs),
// format (Cf) or ends (Cc, Cs, Co, Cn, Zl, Zp); the share's letters are
// L, M and Zs.
TEST(UnicodeProps, EachCategoryInOneClass) {
    struct gc_row {
        uc_gc gc;
        cls c;
        bool letter;
    };
    const gc_row rows[] = {
        {gc_Lu, joins, true},  {gc_Ll, joins, true},  {gc_Lt, joins, true},   {gc_Lm, joins, true},
        {gc_Lo, joins, true},  {gc_Mn, joins, true},  {gc_Mc, joins, true},   {gc_Me, joins, true},
        {gc_Nd, joins, false}, {gc_Nl, joins, false}, {gc_No, joins, false},  {gc_Pc, joins, false},
        {gc_Pd, joins, false}, {gc_Ps, joins, false}, {gc_Pe, joins, false},  {gc_Pi, joins, false},
        {gc_Pf, joins, false}, {gc_Po, joins, false}, {gc_Sm, joins, false},  {gc_Sc, joins, false},
        {gc_Sk, joins, false}, {gc_So, joins, false}, {gc_Zs, joins, true},   {gc_Zl, ends, false},
        {gc_Zp, ends, false},  {gc_Cc, ends, false},  {gc_Cf, format, false}, {gc_Cs, ends, false},
        {gc_Co, ends, false},  {gc_Cn, ends, false},
    };
    static_assert(sizeof rows / sizeof rows[0] == uc_gc_count);
    for (const gc_row& r : rows) {
        EXPECT_EQ(uc_joins(r.gc) + uc_format(r.gc) + uc_ends(r.gc), 1) << int(r.gc);
        EXPECT_EQ(class_of(r.gc), r.c) << int(r.gc);
        EXPECT_EQ(uc_letter(r.gc), r.letter) << int(r.gc);
    }
}

// The counts are Unicode 15.0.0's. Per category, the "Total code points"
// lines of extracted/DerivedGeneralCategory.txt; per script, those of
// Scripts.txt, Unknown being 0x110000 less their sum. Common: the set that
// make_table.py builds, recounted from Unihan_OtherMappings.txt with
//   bzcat Unihan_OtherMappings.txt.bz2 | awk -F'\t' '/^U/ && ($2 == "kGB0" && $3 < 5600 ||
//     $2 == "kJis0" && $3 < 4800 || $2 == "kBigFive" && $3 >= "A440" && $3 <= "C67E")
//     { print $1 }' | sort -u | wc -l
// and the 2350 Hangul syllables of KS X 1001.
TEST(UnicodeProps, CountsOverTheWholeCodeSpace) {
    ASSERT_STREQ(uc_version, "15.0.0");
    struct gc_count {
        uc_gc gc;
        long n;
    };
    const gc_count gc_counts[] = {
        {gc_Cn, 825345}, {gc_Lu, 1831}, {gc_Ll, 2233}, {gc_Lt, 31},  {gc_Lm, 397},  {gc_Lo, 131612},
        {gc_Mn, 1985},   {gc_Mc, 452},  {gc_Me, 13},   {gc_Nd, 680}, {gc_Nl, 236},  {gc_No, 915},
        {gc_Pc, 10},     {gc_Pd, 26},   {gc_Ps, 79},   {gc_Pe, 77},  {gc_Pi, 12},   {gc_Pf, 10},
        {gc_Po, 628},    {gc_Sm, 948},  {gc_Sc, 63},   {gc_Sk, 125}, {gc_So, 6634}, {gc_Zs, 17},
        {gc_Zl, 1},      {gc_Zp, 1},    {gc_Cc, 65},   {gc_Cf, 170}, {gc_Cs, 2048}, {gc_Co, 137468},
    };
    static_assert(sizeof gc_counts / sizeof gc_counts[0] == uc_gc_count);
    struct sc_count {
        uc_sc sc;
        long n;
    };
    const sc_count sc_counts[] = {
        {sc_Zzzz, 964861}, {sc_Zyyy, 8301}, {sc_Zinh, 657},   {sc_Latn, 1481},  {sc_Grek, 518},
        {sc_Cyrl, 506},    {sc_Hebr, 134},  {sc_Arab, 1368},  {sc_Deva, 164},   {sc_Thai, 86},
        {sc_Hira, 381},    {sc_Kana, 321},  {sc_Hani, 98408}, {sc_Hang, 11739}, {sc_Yiii, 1220},
    };
    long by_gc[uc_gc_count] = {};
    long by_sc[uc_sc_count] = {};
    long common = 0, common_han = 0, common_hangul = 0;
    long surrogates_elsewhere = 0, private_elsewhere = 0;
    for (uint32_t cp = 0; cp <= 0x10FFFF; cp++) {
        uc_props p = uc_lookup(cp);
        ASSERT_LT(p.gc, uc_gc_count) << std::hex << cp;
        ASSERT_LT(p.sc, uc_sc_count) << std::hex << cp;
        by_gc[p.gc]++;
        by_sc[p.sc]++;
        bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
        bool private_use = (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xF0000 && cp <= 0xFFFFD) ||
                           (cp >= 0x100000 && cp <= 0x10FFFD);
        surrogates_elsewhere += (p.gc == gc_Cs) != surrogate;
        private_elsewhere += (p.gc == gc_Co) != private_use;
        if (uc_common(cp)) {
            common++;
            common_han += p.sc == sc_Hani && p.gc == gc_Lo;
            common_hangul += p.sc == sc_Hang && cp >= 0xAC00 && cp <= 0xD7A3;
        }
    }
    for (const gc_count& g : gc_counts) EXPECT_EQ(by_gc[g.gc], g.n) << "gc " << int(g.gc);
    for (const sc_count& s : sc_counts) EXPECT_EQ(by_sc[s.sc], s.n) << uc_sc_code(s.sc);
    EXPECT_EQ(surrogates_elsewhere, 0);
    EXPECT_EQ(private_elsewhere, 0);
    EXPECT_EQ(common, common_han + common_hangul);
    EXPECT_EQ(common_han, 7175);
    EXPECT_EQ(common_hangul, 2350);
}

// What the tables take in the binary; the generator states the same in
// unicode_table.h.
TEST(UnicodeProps, TablesStayUnder64KiB) {
    size_t total = sizeof uc_value_top + sizeof uc_value_mid2 + sizeof uc_value_mid1 +
                   sizeof uc_value_leaf + sizeof uc_common_top + sizeof uc_common_mid +
                   sizeof uc_common_leaf + sizeof uc_sc_codes;
    EXPECT_LT(total, 65536u);
}
