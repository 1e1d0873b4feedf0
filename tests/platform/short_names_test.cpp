/*
 * Checks the path from a host file name in UTF-8 to a DOS 8.3 name in code page 437: converting
 * the characters, folding to capitals, judging validity, building the padded 11-byte form and
 * matching it against wildcards. Small helpers wrap the calls that fill caller-owned buffers and
 * return strings, so that tables of inputs and expected bytes can be compared whole. The tests
 * share no state and can run in any order. Loops over byte values and code points cover the ranges
 * that the tables only sample.
 */
#include "platform/short_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zivo {
namespace {

// One extra byte for the terminator is room enough: a character of one to four bytes becomes a
// single byte, and an undecodable byte becomes a single '_', so the result never outgrows the
// input. The returned count must leave out the terminator, which the comparison with the string's
// length checks on every call.
std::string convert(const std::string &host_name) {
    std::vector<char> out(host_name.size() + 1);
    const std::size_t written = host_name_to_cp437(host_name.c_str(), out.data(), out.size());
    EXPECT_EQ(written, std::char_traits<char>::length(out.data()));
    return std::string(out.data(), written);
}

// Encodes without checking: a surrogate or a value above 0x10FFFF would come out as invalid UTF-8,
// so callers must keep those away. For example 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3
// A9.
std::string utf8(std::uint32_t code_point) {
    std::string s;
    if (code_point < 0x80) {
        s += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        s += static_cast<char>(0xC0 | (code_point >> 6));
        s += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        // Four bits go in the lead byte and six in each byte after it: 0x2500 gives E2 94 80.
        s += static_cast<char>(0xE0 | (code_point >> 12));
        s += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (code_point >> 18));
        s += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (code_point & 0x3F));
    }
    return s;
}

// The 11 bytes are name and extension padded with blanks, with no dot and no terminator, so the
// string has to be built with an explicit length.
std::string fcb_of_pattern(const char *pattern) {
    char fcb[fcb_name_size];
    pattern_to_fcb(pattern, fcb);
    return std::string(fcb, fcb_name_size);
}

std::string fcb_of_name(const char *name) {
    char fcb[fcb_name_size];
    short_name_to_fcb(name, fcb);
    return std::string(fcb, fcb_name_size);
}

struct ConversionCase {
    const char *name;
    std::string host;
    std::string cp437;
};

// A well-formed character without a place in the result costs one '_' however long it is, while
// malformed input costs one '_' for each byte: F0 9F 98 80 gives "_", but the surrogate ED A0 80
// gives "___". A truncated sequence does not swallow what follows, so E2 94 'z' keeps its 'z'.
// Characters whose glyph belongs to a control byte or to 0x7F are replaced too, as those bytes may
// not appear in a name.
TEST(HostNameToCp437, ConvertsCharactersAndReplacesTheRest) {
    const ConversionCase cases[] = {
        {"ascii", "Read Me-1.txt", "Read Me-1.txt"},
        {"two-byte letter", "caf\xC3\xA9", "caf\x82"},
        {"capital", "\xC3\x87", "\x80"},
        {"box drawing", "\xE2\x94\x80\xE2\x95\xAC", "\xC4\xCE"},
        {"greek and math", "\xCE\xB1\xC3\x9F\xE2\x88\x9E", "\xE0\xE1\xEC"},
        {"micro sign", "\xC2\xB5", "\xE6"},
        {"peseta", "\xE2\x82\xA7", "\x9E"},
        {"no-break space", "\xC2\xA0", "\xFF"},
        {"no glyph", "\xE6\x97\xA5", "_"},
        {"four-byte character", "\xF0\x9F\x98\x80x", "_x"},
        {"glyph of a control byte", "\xE2\x98\xBA\xE2\x8C\x82", "__"},
        {"C1 control", "\xC2\x85", "_"},
        {"escape and newline", "a\x1b[1m\nb", "a_[1m_b"},
        {"delete", "\x7F", "_"},
        {"overlong two-byte", "\xC0\xAF", "__"},
        {"overlong three-byte", "\xE0\x80\xAF", "___"},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", "____"},
        {"surrogate", "\xED\xA0\x80", "___"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "____"},
        {"lead byte F5", "\xF5z", "_z"},
        {"stray continuation",
         "\x80\xBF"
         "a",
         "__a"},
        {"truncated before ascii", "\xE2\x94z", "__z"},
        {"truncated at end", "a\xF0\x9F\x98", "a___"},
    };
    for (const ConversionCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convert(c.host), c.cp437);
    }
}

TEST(HostNameToCp437, SingleBytesBelow128) {
    // Starts at 1 because a zero byte would end the C string that is passed on.
    for (int b = 1; b < 0x80; ++b) {
        const std::string host(1, static_cast<char>(b));
        const char expected = b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '_';
        EXPECT_EQ(convert(host), std::string(1, expected)) << "byte " << b;
    }
}

// Each byte of the upper half is reached from exactly one code point, and
// every other code point becomes '_'.
TEST(HostNameToCp437, UpperHalfIsOneToOne) {
    std::map<unsigned char, std::vector<std::uint32_t>> sources;
    for (std::uint32_t cp = 0x80; cp < 0x10000; ++cp) {
        // Surrogates have no valid UTF-8 form and would give three '_' each, failing the check for
        // a single byte of output.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::string out = convert(utf8(cp));
        ASSERT_EQ(out.size(), 1u) << std::hex << cp;
        const auto byte = static_cast<unsigned char>(out[0]);
        // No code point in this loop stands for a real underscore, which is 0x5F and below the
        // start, so '_' here can only be the replacement.
        if (byte == '_') continue;
        ASSERT_GE(byte, 0x80) << std::hex << cp;
        sources[byte].push_back(cp);
    }
    // All 128 upper bytes must turn up, and the loop below allows each a single source; together
    // these make the mapping one to one.
    EXPECT_EQ(sources.size(), 128u);
    for (const auto &[byte, code_points] : sources) {
        EXPECT_EQ(code_points.size(), 1u) << "byte " << int(byte);
    }
    // Beyond 0xFFFF only the first and the last code point are tried, as the loop stops before the
    // four-byte forms.
    EXPECT_EQ(convert(utf8(0x10000)), "_");
    EXPECT_EQ(convert(utf8(0x10FFFF)), "_");
}

// The size counts the terminator, so 4 bytes hold three characters. It limits output rather than
// input: with size 3, 'a' and the two-byte C3 A9 both fit as "a\x82" and only the 'z' is lost.
TEST(HostNameToCp437, StopsAtTheBufferSize) {
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(host_name_to_cp437("abcdef", out, 4), 3u);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(host_name_to_cp437("a\xC3\xA9z", out, 3), 2u);
    EXPECT_STREQ(out, "a\x82");
    EXPECT_EQ(host_name_to_cp437("abc", out, 1), 0u);
    EXPECT_STREQ(out, "");
    // The call before left a terminator here; a fresh mark shows that size 0 writes nothing at
    // all, not even a terminator.
    out[0] = 'x';
    EXPECT_EQ(host_name_to_cp437("abc", out, 0), 0u);
    EXPECT_EQ(out[0], 'x');
}

TEST(HostNameToCp437, ShownNamesReplaceWhatThePcCannotShowWithTheGivenCharacter) {
    char out[32];
    struct Case {
        const char *host_name, *shown;
    };
    // The literal with \x01 is split because a hex escape takes every hex digit after it: joined,
    // "\x01b" would be the one byte 0x1B.
    for (const Case &c : {Case{"caf\xC3\xA9.txt", "caf\x82.txt"},
                          Case{"a\x01"
                               "b",
                               "a?b"},
                          Case{"euro \xE2\x82\xAC", "euro ?"}, Case{"bad \xFF utf", "bad ? utf"},
                          Case{"emoji \xF0\x9F\x98\x80!", "emoji ?!"}}) {
        SCOPED_TRACE(c.shown);
        host_name_to_cp437(c.host_name, out, sizeof out, '?');
        EXPECT_STREQ(out, c.shown);
    }
}

// Small accented letters that have no capital in the code page, such as 0x85, must stay as they
// are, so the map lists just the pairs that exist.
TEST(UpperCaseCp437, ChangesOnlyLettersWithACapital) {
    const std::map<int, int> accented = {
        {0x87, 0x80}, {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E},
        {0x86, 0x8F}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5},
    };
    for (int b = 1; b < 0x100; ++b) {
        int expected = b;
        if (b >= 'a' && b <= 'z') expected = b - 'a' + 'A';
        if (const auto it = accented.find(b); it != accented.end()) expected = it->second;
        // The leading 'x' shows that folding works in place along the whole string, whatever byte
        // comes next.
        char text[] = {'x', static_cast<char>(b), '\0'};
        upper_case_cp437(text);
        EXPECT_EQ(text[0], 'X');
        EXPECT_EQ(static_cast<unsigned char>(text[1]), expected) << "byte " << b;
        EXPECT_EQ(text[2], '\0');
    }
}

struct ValidityCase {
    const char *name;
    const char *short_name;
    bool valid;
};

// Lower case is refused, not folded, and the same goes for accented letters with a capital: 0x82
// fails because 0x90 exists, while 0xA0 passes. "." and ".." are no valid names here, though the
// 11-byte form below accepts them.
TEST(IsValidShortName, Table) {
    const ValidityCase cases[] = {
        {"plain", "README.TXT", true},
        {"one character", "A", true},
        {"full width", "ABCDEFGH.ABC", true},
        {"digits and tilde", "FOO~1.TXT", true},
        {"punctuation", "!#$%&'()", true},
        {"more punctuation", "-@^_`{}~.!#", true},
        {"high bytes", "\x80\x9A\xA0\xE1.\xFF", true},
        {"empty", "", false},
        {"dot", ".", false},
        {"dot dot", "..", false},
        {"no name", ".TXT", false},
        {"trailing dot", "ABC.", false},
        {"name too long", "ABCDEFGHI", false},
        {"extension too long", "A.ABCD", false},
        {"two dots", "A.B.C", false},
        {"lower case", "readme.txt", false},
        {"small accented letter", "CAF\x82", false},
        {"blank", "A B", false},
        {"plus", "A+B", false},
        {"comma", "A,B", false},
        {"semicolon", "A;B", false},
        {"equals", "A=B", false},
        {"brackets", "A[B]", false},
        {"quote", "A\"B", false},
        {"wildcards", "A*.?", false},
        {"path characters", "A/B\\C:D", false},
        {"redirection", "A<B>C|D", false},
        {"control byte", "A\x01", false},
        {"delete", "A\x7F", false},
        {"control byte in extension", "A.B\x1b", false},
    };
    for (const ValidityCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_short_name(c.short_name), c.valid);
    }
}

// The basis that both an alias and a new entry on a FAT image add their tail
// to; its extension alone is the same as the whole basis has it.
TEST(HostNameBasis, UpperCasesDropsAndCutsToTheFields) {
    struct Case {
        const char *name;
        const char *host;
        const char *basis;  // 11 bytes
        // True when the basis holds the full name and nothing but case changed; a dropped blank or
        // dot, a cut or a replaced character makes it false.
        bool whole;
    };
    // The last dot splits the name, then blanks and other dots are dropped before the cut:
    // "archive.tar.gz" becomes "archivetar" and "gz", then ARCHIVET and GZ. A name with nothing
    // left, such as "...", gets "_" so that the field is not blank.
    const Case cases[] = {
        {"valid 8.3 in lower case", "readme.txt", "README  TXT", true},
        {"accented", "caf\xC3\xA9.txt", "CAF\x90    TXT", true},
        {"no extension", "Makefile", "MAKEFILE   ", true},
        {"blanks dropped", "My Long Document.txt", "MYLONGDOTXT", false},
        {"leading dot", ".bashrc", "BASHRC     ", false},
        {"inner dots dropped, the last one splits", "archive.tar.gz", "ARCHIVETGZ ", false},
        {"name cut to eight", "abcdefghi", "ABCDEFGH   ", false},
        {"extension cut to three", "notes.markdown", "NOTES   MAR", false},
        {"invalid character", "a+b.txt", "A_B     TXT", false},
        {"trailing dot", "abc.", "ABC        ", false},
        {"blank in extension", "x.t t", "X       TT ", false},
        {"empty name", "...", "_          ", false},
        {"no glyph", "\xE6\x97\xA5.txt", "_       TXT", false},
        {"invalid utf-8", "\xFF\xFE.\xC0\xAF", "__      __ ", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char basis[fcb_name_size];
        EXPECT_EQ(host_name_basis(c.host, basis), c.whole);
        EXPECT_EQ(std::string(basis, fcb_name_size), c.basis);
        // Three bytes without a terminator, compared with the basis from offset 8, where the
        // extension begins after the eight of the name.
        char extension[3];
        host_name_basis_extension(c.host, extension);
        EXPECT_EQ(std::string(extension, 3), std::string(c.basis + 8, 3));
    }
}

TEST(Wildcards, HasWildcards) {
    EXPECT_TRUE(has_wildcards("*.TXT"));
    EXPECT_TRUE(has_wildcards("A?"));
    EXPECT_FALSE(has_wildcards("README.TXT"));
    EXPECT_FALSE(has_wildcards(""));
}

struct FcbCase {
    const char *input;
    const char *fcb;
};

// The dots of "." and ".." stay in the name field; they do not split off an extension.
TEST(Wildcards, ShortNameToFcb) {
    const FcbCase cases[] = {
        {"README.TXT", "README  TXT"}, {"A", "A          "}, {"ABCDEFGH.ABC", "ABCDEFGHABC"},
        {"X.C", "X       C  "},        {".", ".          "}, {"..", "..         "},
    };
    for (const FcbCase &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(fcb_of_name(c.input), c.fcb);
    }
}

TEST(Wildcards, PatternToFcb) {
    const FcbCase cases[] = {
        {"*.*", "???????????"},
        {"*", "????????   "},
        {"*.", "????????   "},
        {"a?.txt", "A?      TXT"},
        {"*.C*", "????????C??"},
        {"AB*CD.T*X", "AB??????T??"},
        {"abcdefghij.text", "ABCDEFGHTEX"},
        {"caf\x82.*", "CAF\x90    ???"},
        {".", ".          "},
        {"", "           "},
    };
    for (const FcbCase &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(fcb_of_pattern(c.input), c.fcb);
    }
}

struct MatchCase {
    const char *pattern;
    const char *short_name;
    bool matches;
};

// The results follow from comparing the padded fields, where '?' also accepts a padding blank:
// "A?.TXT" matches A.TXT, but not ABC.TXT, whose 'C' meets a blank. For the same reason "*"
// refuses AB.TXT, as its blank extension needs a blank one, and "ABCDEFGHIJ.TXT" matches once cut
// to eight characters. Patterns are folded to capitals first, accented letters included.
TEST(Wildcards, MatchesPattern) {
    const MatchCase cases[] = {
        {"*.*", "README", true},
        {"*.*", "A.C", true},
        {"*.*", "AB.TXT", true},
        {"*.*", ".", true},
        {"*.*", "..", true},
        {"*", "README", true},
        {"*", "AB.TXT", false},
        {"*.", "README", true},
        {"*.", "AB.TXT", false},
        {"A?.TXT", "AB.TXT", true},
        {"A?.TXT", "A.TXT", true},
        {"A?.TXT", "ABC.TXT", false},
        {"*.C*", "A.C", true},
        {"*.C*", "X.CPP", true},
        {"*.C*", "A.H", false},
        {"ABCDEFGHIJ.TXT", "ABCDEFGH.TXT", true},
        {"*.txt", "AB.TXT", true},
        {"readme", "README", true},
        {"readme", "README.TXT", false},
        {"README.TXT", "README.TX", false},
        {"caf\x82.*", "CAF\x90.TXT", true},
        {"..", "..", true},
        {"..", ".", false},
        {"", "A", false},
    };
    for (const MatchCase &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " vs " + c.short_name);
        EXPECT_EQ(matches_pattern(c.pattern, c.short_name), c.matches);
    }
}

}  // namespace
}  // namespace zivo
