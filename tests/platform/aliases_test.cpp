/*
 * Checks how a directory of host file names becomes a set of unique 8.3 aliases. Fixed directories
 * go through assign_aliases and are compared with literal results. For random directories,
 * plain_rule computes the expected aliases with ordinary strings and sets, and three routes must
 * agree with it: the whole assignment, the tails of all names at once, and the tail of one name
 * alone. The two tail routes read the names packed into one text, with a start offset for each.
 * Further tests cover a name's own 8.3 form and the case twins that sort before it.
 */
#include "platform/host/aliases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "alias_table.h"

namespace zivo {
namespace {

using test::alias_map;
using test::assign_aliases;

// The host name is given in raw bytes, normally UTF-8, and the alias in code page 437, so an
// accented letter that takes two bytes in host is one byte in alias.
struct AliasCase {
    const char *name;
    std::string host;
    std::string alias;
};

// The last dot that is not a leading one starts the extension, and the other dots and the blanks
// vanish. "archive.tar.gz" gives the basis ARCHIVETAR, cut to ARCHIV, and the extension GZ. Losing
// a dot, a blank or a character forces a tail even when the rest would fit, as in "abc." to ABC~1.
TEST(AssignShortNames, SingleNames) {
    const AliasCase cases[] = {
        {"lower case 8.3", "readme.txt", "README.TXT"},
        {"accented 8.3", "caf\xC3\xA9.txt", "CAF\x90.TXT"},
        {"no extension", "Makefile", "MAKEFILE"},
        {"blanks", "My Long Document.txt", "MYLONG~1.TXT"},
        {"leading dot", ".bashrc", "BASHRC~1"},
        {"inner dots", "archive.tar.gz", "ARCHIV~1.GZ"},
        {"short parts between dots", "a.b.tar.gz", "ABTAR~1.GZ"},
        {"long extension", "notes.markdown", "NOTES~1.MAR"},
        {"invalid characters", "a+b.txt", "A_B~1.TXT"},
        {"trailing dot", "abc.", "ABC~1"},
        {"blank in extension", "x.t t", "X~1.TT"},
        {"empty basis", "...", "_~1"},
        {"only blanks", "   ", "_~1"},
        {"dots and blanks", " . .txt", "TXT~1"},
        {"newline", "a\nb", "A_B~1"},
        {"escape sequence", "\x1b[31mred.txt", "__31MR~1.TXT"},
        {"invalid utf-8", "\xFF\xFE.\xC0\xAF", "__~1.__"},
        {"no glyph", "\xE6\x97\xA5\xE6\x9C\xAC.txt", "__~1.TXT"},
    };
    // Each name gets a directory of its own, so its tail is 1. Together some would compete: "..."
    // and "   " both expect _~1.
    for (const AliasCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(assign_aliases({c.host}), std::vector<std::string>{c.alias});
    }
}

// Capitals have lower byte values, so the order is README.TXT, ReadMe.Txt, readme.txt. The first
// keeps the plain form and the others get ~1 and ~2, whatever their place in the input. Results
// stand at the index of their input name.
TEST(AssignShortNames, CaseDuplicatesGoInByteOrder) {
    EXPECT_EQ(assign_aliases({"readme.txt", "README.TXT", "ReadMe.Txt"}),
              (std::vector<std::string>{"README~2.TXT", "README.TXT", "README~1.TXT"}));
    EXPECT_EQ(assign_aliases({"README.TXT", "ReadMe.Txt", "readme.txt"}),
              (std::vector<std::string>{"README.TXT", "README~1.TXT", "README~2.TXT"}));
}

// The control character becomes an underscore, so both names of the second pair have the form A_B,
// but only "a_b" reaches it without loss. The literal is split after \x01 because a following b
// would be read as another hex digit.
TEST(AssignShortNames, ValidNamesAreClaimedFirst) {
    // "mylong~1.txt" sorts after the long name yet keeps its own form.
    EXPECT_EQ(assign_aliases({"My Long Document.txt", "mylong~1.txt"}),
              (std::vector<std::string>{"MYLONG~2.TXT", "MYLONG~1.TXT"}));
    // A lossy form never takes the name of the file spelled that way.
    EXPECT_EQ(assign_aliases({"a\x01"
                              "b",
                              "a_b"}),
              (std::vector<std::string>{"A_B~1", "A_B"}));
}

// Tails count separately for each pair of basis and extension, so the .DOC file starts again at
// ~1. In "abcdef.txt.bak" only the last dot counts, and the basis ABCDEFTXT is cut to ABCDEF.
TEST(AssignShortNames, TailsAreSharedByBasisAndExtension) {
    EXPECT_EQ(assign_aliases({"abcdefgh1.txt", "abcdefgh2.txt", "abcdefgh3.doc", "abcdef.txt.bak"}),
              (std::vector<std::string>{"ABCDEF~1.TXT", "ABCDEF~2.TXT", "ABCDEF~1.DOC", "ABCDEF~1.BAK"}));
}

TEST(AssignShortNames, TailsGrowAndSkipTakenAliases) {
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) {
        char name[32];
        // The zero padding makes byte order equal to numeric order, so the expected tail follows
        // directly from the index.
        std::snprintf(name, sizeof name, "picture %04d.jpg", i);
        names.push_back(name);
    }
    // These two are valid 8.3 names and hold their aliases before any tail is given out, although
    // they come last in the list.
    names.push_back("PICTUR~5.JPG");
    names.push_back("pict~100.jpg");
    const std::vector<std::string> aliases = assign_aliases(names);

    EXPECT_EQ(aliases[1000], "PICTUR~5.JPG");
    EXPECT_EQ(aliases[1001], "PICT~100.JPG");
    EXPECT_EQ(aliases[0], "PICTUR~1.JPG");
    EXPECT_EQ(aliases[3], "PICTUR~4.JPG");
    // Tail 5 is held, so from here the tail is the index plus 2: index 4 gets 6 and index 8 gets
    // 10. At index 98 tail 100 is held as well, and the distance grows to 3.
    EXPECT_EQ(aliases[4], "PICTUR~6.JPG");
    EXPECT_EQ(aliases[7], "PICTUR~9.JPG");
    // Each further digit costs one character of the basis, which keeps the part before the dot at
    // eight: PICTUR~9, PICTU~10, PICT~101, PIC~1000.
    EXPECT_EQ(aliases[8], "PICTU~10.JPG");
    EXPECT_EQ(aliases[97], "PICTU~99.JPG");
    EXPECT_EQ(aliases[98], "PICT~101.JPG");
    EXPECT_EQ(aliases[996], "PICT~999.JPG");
    EXPECT_EQ(aliases[997], "PIC~1000.JPG");
    EXPECT_EQ(aliases[999], "PIC~1002.JPG");
}

TEST(AssignShortNames, MessyDirectoryGivesValidUniqueOrderFreeAliases) {
    std::vector<std::string> names = {
        "readme.txt",
        "README.TXT",
        "ReadMe.Txt",
        "Makefile",
        "makefile",
        "MAKEFILE",
        "My Long Document.txt",
        "my long document.txt",
        "MYLONG~1.TXT",
        "FOO~1.TXT",
        "foo bar.txt",
        "a very long file name with spaces.tar.gz",
        ".bashrc",
        ".profile",
        "...",
        " ",
        "abc.",
        "abc",
        "a+b.txt",
        "a_b.txt",
        "line\nbreak.txt",
        "tab\there",
        "\x1b[31mred",
        "\x7F",
        "\x01",
        "\xFF\xFE",
        "\xC0\xAF.txt",
        "\xED\xA0\x80",
        "caf\xC3",
        "caf\xC3\xA9.txt",
        "CAF\xC3\x89.TXT",
        "na\xC3\xAFve",
        "\xE6\x97\xA5\xE6\x9C\xAC.txt",
        "\xCE\xA9.doc",
        "x.markdown",
        "x.markup",
    };
    // Without the blank and cut to six characters, "photo 1", "photo 10" to "photo 19" and "photo
    // 100" to "photo 199" share the basis PHOTO1, which makes 111 names. From tail 10 on they also
    // compete with PHOTO2 and the other digits, since the digit is cut off.
    for (int i = 0; i < 1000; ++i) names.push_back("photo " + std::to_string(i) + ".jpeg");

    const std::vector<std::string> aliases = assign_aliases(names);
    std::set<std::string> unique;
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(is_valid_short_name(aliases[i].c_str())) << aliases[i];
        for (char c : aliases[i]) {
            // Plain char may be signed, and then a code page 437 letter such as 0x90 would be
            // negative and fail the comparison with 0x20.
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << aliases[i];
        }
        unique.insert(aliases[i]);
    }
    EXPECT_EQ(unique.size(), names.size());

    // An alias may depend on the set of names but not on their order, so the reversed and the
    // shuffled list must give the same map.
    const std::map<std::string, std::string> expected = alias_map(names);
    std::vector<std::string> shuffled = names;
    std::reverse(shuffled.begin(), shuffled.end());
    EXPECT_EQ(alias_map(shuffled), expected);
    std::mt19937 random(12345);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    EXPECT_EQ(alias_map(shuffled), expected);
}

// The rule written out plainly, with strings and sets: valid 8.3 forms are
// claimed first, in byte order of the host names; every other name then
// takes the lowest free tail of its basis, in the same order, each basis
// resuming at the tail it reached last.
std::vector<std::string> plain_rule(const std::vector<std::string> &names) {
    // A character becomes at most one byte of code page 437, so the length of the host name plus
    // the closing NUL is room enough.
    const auto convert_with = [](const std::string &name, char replacement) {
        std::vector<char> out(name.size() + 1);
        host_name_to_cp437(name.c_str(), out.data(), out.size(), replacement);
        return std::string(out.data());
    };
    const auto is_name_char = [](char c) {
        return c != '.' && is_valid_short_name(std::string(1, c).c_str());
    };
    const std::size_t count = names.size();
    std::vector<std::string> forms(count);
    std::vector<bool> exact(count);
    for (std::size_t i = 0; i < count; ++i) {
        forms[i] = convert_with(names[i], '_');
        // The second conversion marks replaced characters with \x01. The underscore could not show
        // a loss, because the name may contain one itself: "a_b" and "a\x01b" both convert to
        // "a_b".
        exact[i] = convert_with(names[i], '\x01').find('\x01') == std::string::npos;
        upper_case_cp437(forms[i].data());
    }
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        // std::string compares its characters as unsigned bytes, so UTF-8 lead bytes sort after
        // ASCII. The index settles equal names and keeps the order strict.
        return names[a] != names[b] ? names[a] < names[b] : a < b;
    });
    std::vector<std::string> aliases(count);
    std::set<std::string> taken;
    std::vector<std::size_t> pending;
    for (std::size_t i : order) {
        // The insertion comes last in the condition, so a form is claimed only when it is exact
        // and valid. When a case twin already holds it, the insertion fails and the name waits for
        // a tail.
        if (exact[i] && is_valid_short_name(forms[i].c_str()) && taken.insert(forms[i]).second)
            aliases[i] = forms[i];
        else
            pending.push_back(i);
    }
    std::map<std::string, unsigned long> next_tail;
    for (std::size_t i : pending) {
        std::string rest;
        for (char c : forms[i])
            if (c != ' ') rest += c;
        // Leading dots do not start an extension: ".BASHRC" becomes the basis BASHRC. With nothing
        // but dots the search gives npos, which min turns into the length, and the rest ends up
        // empty.
        rest.erase(0, std::min(rest.find_first_not_of('.'), rest.size()));
        // Without a dot this is npos, and the substr below then takes the whole rest as the basis.
        const std::size_t dot = rest.rfind('.');
        std::string name, ext;
        for (char c : rest.substr(0, dot))
            if (c != '.' && name.size() < 6) name += is_name_char(c) ? c : '_';
        if (dot != std::string::npos)
            for (char c : rest.substr(dot + 1))
                if (ext.size() < 3) ext += is_name_char(c) ? c : '_';
        if (name.empty()) name = "_";
        // The tilde, the digits and the kept characters fill at most eight places: ABCDEF with
        // tail 10 gives ABCDE~10, while ABC keeps all its letters as ABC~10. Seven digits leave no
        // character of the basis, and eight would make the subtraction wrap around, so the tail
        // must not pass 9999999.
        const auto tailed = [&](unsigned long tail) {
            const std::string digits = std::to_string(tail);
            return name.substr(0, 7 - digits.size()) + "~" + digits + (ext.empty() ? "" : "." + ext);
        };
        // The reference points into the map, so every step of the loop below is remembered for the
        // next name of this basis. That name starts at the tail used last, finds it taken and
        // moves on: after ABCDEF~1 it tries 1 again and gets 2.
        unsigned long &tail = next_tail.try_emplace(name + "." + ext, 1).first->second;
        std::string alias = tailed(tail);
        while (!taken.insert(alias).second && tail < 9999999) alias = tailed(++tail);
        aliases[i] = alias;
    }
    return aliases;
}

// Directories whose names collide as much as names can: case twins, bases
// that agree in their first characters and run past tail 9 and 99, names
// that hold tails of their own, blanks, dots, accents and broken UTF-8.
std::vector<std::string> colliding_directory(std::mt19937 &random, std::size_t count) {
    static const char *const starts[] = {
        "abcdefgh",    "abcdexyz",     "ABCDEQ",   "abcd",     "abc",      "Abc",    "ABCDE~1", "abcde~12",
        "ABCD~123",    "abc~1000",     "ab~10000", "~1000000", "x.y",      " .abc",  "ab c",    "caf\xc3\xa9",
        "CAF\xc3\x89", "\xe6\x97\xa5", "\xff",     "a\x01",    ".profile", "readme", "README"};
    static const char *const ends[] = {"", ".txt", ".TXT", ".Txt", ".t", ".", ". ", ".tar.gz", "~1", "~10"};
    // A few beginnings and endings for the whole directory, so that many names share them.
    const char *const mine[] = {starts[random() % std::size(starts)], starts[random() % std::size(starts)],
                                starts[random() % std::size(starts)]};
    const char *const endings[] = {ends[random() % std::size(ends)], ends[random() % std::size(ends)]};
    // The set drops repeats, so the loop ends only if enough different names exist. At worst the
    // picks coincide in one beginning and one ending, which leaves 1001 names: one without a
    // number and a thousand with. The count must not exceed that; the largest used here is 900.
    std::set<std::string> names;
    while (names.size() < count) {
        std::string name = mine[random() % std::size(mine)];
        if (random() % 3 != 0) name += std::to_string(random() % 1000);
        name += endings[random() % std::size(endings)];
        if (name != "." && name != "..") names.insert(name);
    }
    // The set hands the names out sorted, and the shuffle keeps the code under test from relying
    // on a sorted listing.
    std::vector<std::string> shuffled(names.begin(), names.end());
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    return shuffled;
}

// The names one after another, each ended by a NUL, as a listing keeps them.
std::string packed(const std::vector<std::string> &names, std::vector<std::uint32_t> &starts) {
    std::string text;
    for (const std::string &name : names) {
        // The offset is taken before the name is appended, so it points at the first byte. Offsets
        // are added to starts, which therefore has to arrive empty.
        starts.push_back(static_cast<std::uint32_t>(text.size()));
        text += name;
        text += '\0';
    }
    return text;
}

TEST(ShortNameTails, OneNameAndTheWholeDirectoryFollowThePlainRule) {
    std::mt19937 random(20261224);
    std::size_t long_tails = 0;
    for (int round = 0; round < 60; ++round) {
        const std::vector<std::string> names =
            colliding_directory(random, round % 10 == 0 ? 900 : 1 + random() % 150);
        std::vector<std::uint32_t> starts;
        const std::string text = packed(names, starts);
        const std::vector<std::string> expected = plain_rule(names);
        ASSERT_EQ(assign_aliases(names), expected) << "round " << round;
        std::vector<std::uint32_t> tails(names.size());
        short_name_tails(text.data(), starts.data(), names.size(), tails.data());
        // Every name of a small directory, a sample of a large one.
        const std::size_t step = names.size() > 200 ? 17 : 1;
        for (std::size_t i = 0; i < names.size(); ++i) {
            char alias[short_name_size];
            // This must also give back the plain form of a name that kept it, so the tails array
            // has to carry that case too.
            short_name_with_tail(names[i].c_str(), tails[i], alias);
            ASSERT_EQ(alias, expected[i]) << "round " << round << ", " << names[i];
            if (tails[i] >= 10) ++long_tails;
            if (i % step != 0) continue;
            short_name_with_tail(names[i].c_str(),
                                 short_name_tail(text.data(), starts.data(), names.size(), i), alias);
            ASSERT_EQ(alias, expected[i]) << "round " << round << ", " << names[i];
        }
    }
    // The directories reached tails that bases can share.
    EXPECT_GT(long_tails, 1000u);
}

// The two bases alternate: even indices are ABCDEF, odd ones ABCDEX, and 2 * k and 2 * k + 1 are
// the k-th name of each, counted from 0.
TEST(ShortNameTails, BasesThatAgreeInFiveCharactersShareTheirTailsFromTen) {
    std::vector<std::string> names;
    for (int i = 1; i <= 15; ++i) {
        names.push_back("abcdef " + std::to_string(100 + i) + ".txt");
        names.push_back("abcdex " + std::to_string(100 + i) + ".txt");
    }
    names.push_back("abcde~12.txt");  // holds a tail of its own
    std::vector<std::uint32_t> starts;
    const std::string text = packed(names, starts);
    const std::vector<std::string> aliases = assign_aliases(names);
    const auto one = [&](std::size_t i) {
        char alias[short_name_size];
        short_name_with_tail(names[i].c_str(), short_name_tail(text.data(), starts.data(), names.size(), i),
                             alias);
        return std::string(alias);
    };
    // ABCDEF takes ~1 to ~9, then ABCDE~10, ~11, ~13 (12 is held) to ~15;
    // ABCDEX, later in byte order, its own ~1 to ~9 and then ABCDE~16 on.
    EXPECT_EQ(aliases[0], "ABCDEF~1.TXT");
    EXPECT_EQ(aliases[2 * 9], "ABCDE~10.TXT");
    EXPECT_EQ(aliases[2 * 11], "ABCDE~13.TXT");
    EXPECT_EQ(aliases[2 * 14], "ABCDE~16.TXT");
    EXPECT_EQ(aliases[2 * 8 + 1], "ABCDEX~9.TXT");
    // ABCDEF has used 10, 11 and 13 to 16, and 12 is held, so the tenth ABCDEX name passes over 10
    // to 16 and gets 17. Its fifteenth gets 22.
    EXPECT_EQ(aliases[2 * 9 + 1], "ABCDE~17.TXT");
    EXPECT_EQ(aliases[2 * 14 + 1], "ABCDE~22.TXT");
    EXPECT_EQ(aliases.back(), "ABCDE~12.TXT");
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(one(i), aliases[i]) << names[i];
    EXPECT_EQ(aliases, plain_rule(names));
}

// A form is refused when a character has no equivalent, when the name is too long, as with the
// nine letters of "abcdefghi", or when it has a blank or a leading dot. A tilde and a digit are
// ordinary characters here, so "FOO~1" keeps its form.
TEST(OwnShortName, OnlyExactValidFormsAreKept) {
    struct Case {
        const char *host_name;
        const char *form;  // nullptr: no form of its own
    };
    for (const Case &c :
         {Case{"readme.txt", "README.TXT"}, Case{"caf\xc3\xa9.txt", "CAF\x90.TXT"}, Case{"FOO~1", "FOO~1"},
          Case{"My Long.txt", nullptr}, Case{"a\x01", nullptr}, Case{"\xe6\x97\xa5.txt", nullptr},
          Case{"abcdefghi", nullptr}, Case{".profile", nullptr}}) {
        SCOPED_TRACE(c.host_name);
        char form[short_name_size] = "";
        EXPECT_EQ(own_short_name(c.host_name, form), c.form != nullptr);
        if (c.form != nullptr) {
            EXPECT_STREQ(form, c.form);
        }
    }
}

// Read each letter as a bit, 1 for lower case, and the number is the count of earlier twins:
// "small" is 11111, so 31, and "Small" is 01111, so 15. Digits, dots and tildes add no bit, which
// leaves "a1.b" with 3.
TEST(EarlierSpellings, AreTheCaseTwinsThatComeFirstInByteOrder) {
    struct Case {
        const char *host_name;
        std::size_t count;
    };
    for (const Case &c : {Case{"small", 31}, Case{"Small", 15}, Case{"SMALL", 0}, Case{"a1.b", 3},
                          Case{"caf\xc3\xa9", 15}, Case{"CAF\xc3\x89", 0}, Case{"~1", 0}}) {
        SCOPED_TRACE(c.host_name);
        char spellings[64][spelling_size];
        const std::size_t count = earlier_spellings(c.host_name, spellings, 64);
        // This has to stop the test on a mismatch, because the loop below reads count entries of
        // the array.
        ASSERT_EQ(count, c.count);
        char form[short_name_size];
        ASSERT_TRUE(own_short_name(c.host_name, form));
        std::set<std::string> distinct;
        for (std::size_t i = 0; i < count; ++i) {
            char other[short_name_size];
            ASSERT_TRUE(own_short_name(spellings[i], other)) << spellings[i];
            EXPECT_STREQ(other, form);
            // Both sides become std::string so that the bytes are compared; two char pointers
            // would compare addresses.
            EXPECT_LT(std::string(spellings[i]), std::string(c.host_name));
            distinct.insert(spellings[i]);
        }
        EXPECT_EQ(distinct.size(), count);
    }
    char spellings[4][spelling_size];
    // Fifteen spellings come before this name, but the result is only one more than the room,
    // which is enough to tell the caller that the list is incomplete.
    EXPECT_EQ(earlier_spellings("caf\xc3\xa9", spellings, 4), 5u);  // more than there is room for
}

}  // namespace
}  // namespace zivo
