/*
 * Checks how a host file name becomes the eleven bytes of a DOS directory entry, eight for the
 * name and three for the extension, padded with blanks. short_name_basis makes the bytes and tells
 * whether anything was lost; if so, short_name_with_tail puts in a number such as ~1.
 * is_plain_short_name tells whether the name could stand unchanged. Tables test each function
 * alone, and the last test runs them together and looks for the result in an image filled by
 * mtools.
 */
#include "platform/image/fat/short_name_making.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"

namespace zivo::fat {
namespace {

// The field has no terminating null, so the length is given; the padding blanks are part of the
// comparison.
std::string stored(const std::uint8_t name[11]) {
    return std::string(reinterpret_cast<const char *>(name), 11);
}

TEST(ShortNameBasis, MakesTheBasisAndTellsWhenItLostAnything) {
    struct Case {
        const char *label;
        const char *host;
        // Room for a null after the eleven bytes, so that a literal one character too long does
        // not compile.
        char basis[12];  // the eleven bytes as stored
        bool needs_tail;
        bool plain;
    };
    // A change of case alone loses nothing: readme.txt needs no tail, yet is not plain. Dropped
    // blanks or dots, cuts and replaced characters count as loss. A character outside the code
    // page gives one underscore however many bytes it has, while invalid UTF-8 gives one for each
    // byte. "a\xFF" and "b" are separate literals because a hex escape would take the b as a
    // further digit. E5h in the first byte marks a deleted entry, which is why it is stored as 05h
    // there and stays elsewhere.
    const Case cases[] = {
        {"plain name", "README.TXT", "README  TXT", false, true},
        {"plain, no extension", "MAKEFILE", "MAKEFILE   ", false, true},
        {"plain, shortest", "A.B", "A       B  ", false, true},
        {"punctuation DOS allows", "$A~1{}@!.#%&", "$A~1{}@!#%&", false, true},
        {"apostrophe is allowed", "A'B", "A'B        ", false, true},
        {"lower case fits whole", "readme.txt", "README  TXT", false, false},
        {"mixed case fits whole", "Ab.C", "AB      C  ", false, false},
        {"name too long", "thisisatest", "THISISAT   ", true, false},
        {"nine characters", "ABCDEFGHI", "ABCDEFGH   ", true, false},
        {"extension too long", "alain.knaff", "ALAIN   KNA", true, false},
        {"both too long", "ABCDEFGHI.JKLM", "ABCDEFGHJKL", true, false},
        {"blanks inside", "my file.txt", "MYFILE  TXT", true, false},
        {"blanks in the extension", "x y.t x", "XY      TX ", true, false},
        {"leading blank", " lead.txt", "LEAD    TXT", true, false},
        {"trailing blank", "PAD ", "PAD        ", true, false},
        {"leading dot", ".profile", "PROFILE    ", true, false},
        {"leading dots and blanks", " . .abc.d", "ABC     D  ", true, false},
        {"several dots: the last splits", "a.b.c", "AB      C  ", true, false},
        {"dots dropped from the name", "archive.tar.gz", "ARCHIVETGZ ", true, false},
        {"dot at the end", "NAME.", "NAME       ", true, false},
        {"two dots in a row", "A..B", "A       B  ", true, false},
        {"control character", "a\001b", "A_B        ", true, false},
        {"delete", "a\177", "A_         ", true, false},
        {"accented small letter to its capital", "caf\xC3\xA9.txt", "CAF\x90    TXT", false, false},
        {"accented capital", "CAF\xC3\x89.TXT", "CAF\x90    TXT", false, true},
        {"n with tilde", "ni\xC3\xB1o", "NI\xA5O       ", false, false},
        {"small letter without a capital stays", "\xC3\xA1.TXT", "\xA0       TXT", false, true},
        {"long name with accents", "caf\xC3\xA9 men\xC3\xBC.txt", "CAF\x90MEN\x9ATXT", true, false},
        {"outside the code page", "\xE6\x97\xA5\xE6\x9C\xAC.txt", "__      TXT", true, false},
        {"Greek small letter the code page lacks", "\xCE\xB3.txt", "_       TXT", true, false},
        {"beyond the BMP", "x\xF0\x9F\x98\x80y", "X_Y        ", true, false},
        {"invalid UTF-8",
         "a\xFF"
         "b",
         "A_B        ", true, false},
        {"overlong slash, byte by byte", "\xC0\xAF", "__         ", true, false},
        {"cut sequence", "ab\xC3", "AB_        ", true, false},
        {"empty", "", "_          ", true, false},
        {"only dots", "...", "_          ", true, false},
        {"only blanks", "   ", "_          ", true, false},
        {"only an extension after dots", "...test", "TEST       ", true, false},
        {"E5h first stored as 05h", "\xCF\x83.TXT", "\x05       TXT", false, true},
        {"E5h later stays", "A\xCF\x83", "A\xE5         ", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::uint8_t basis[11];
        // Starts as the opposite of what is expected, so that a call that leaves it unset fails.
        bool needs_tail = !c.needs_tail;
        short_name_basis(c.host, basis, &needs_tail);
        EXPECT_EQ(stored(basis), std::string(c.basis, 11));
        EXPECT_EQ(needs_tail, c.needs_tail);
        EXPECT_EQ(is_plain_short_name(c.host), c.plain);
    }
}

TEST(ShortNameBasis, ReplacesEveryCharacterDosForbids) {
    // A std::string holds just the characters; looping over the literal itself would add its
    // terminating null.
    for (const char forbidden : std::string("\"*+,/:;<=>?[\\]|")) {
        SCOPED_TRACE(std::string(1, forbidden));
        // One forbidden character in each part: "A+B.T+" has to give A_B and T_.
        const std::string host = std::string("A") + forbidden + "B.T" + forbidden;
        std::uint8_t basis[11];
        bool needs_tail = false;
        short_name_basis(host.c_str(), basis, &needs_tail);
        EXPECT_EQ(stored(basis), "A_B     T_ ");
        EXPECT_TRUE(needs_tail);
        EXPECT_FALSE(is_plain_short_name(host.c_str()));
    }
}

TEST(IsPlainShortName, RefusesNamesOfAWrongShape) {
    // Upper case and of allowed characters, but no 8.3 name as they stand.
    for (const char *name : {"", ".", "..", ".A", "A.", "A.B.C", "ABCDEFGHI", "A.BCDE", "A B", "A\tB"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(is_plain_short_name(name));
    }
    EXPECT_TRUE(is_plain_short_name("ABCDEFGH.IJK"));
}

TEST(ShortNameWithTail, CutsTheNameToMakeRoomForTheTail) {
    struct Case {
        char basis[12];
        std::uint32_t n;
        char expected[12];
    };
    // The tail and the name share eight places: ~10 takes three and leaves five letters, THISI. A
    // name short enough keeps all its letters and the tail follows at once, as in AB~12345; with
    // six digits only A is left. Blanks fill the rest, and the extension is not touched.
    const Case cases[] = {
        {"THISISATEXT", 1, "THISIS~1EXT"},
        {"THISISATEXT", 9, "THISIS~9EXT"},
        {"THISISATEXT", 10, "THISI~10EXT"},
        {"THISISATEXT", 100000, "T~100000EXT"},
        {"THISISATEXT", 999999, "T~999999EXT"},
        {"AB      TXT", 1, "AB~1    TXT"},
        {"AB      TXT", 12345, "AB~12345TXT"},
        {"AB      TXT", 123456, "A~123456TXT"},
        {"ABCDEF     ", 1, "ABCDEF~1   "},
        {"ABCDEFG    ", 1, "ABCDEF~1   "},
        {"_          ", 1, "_~1        "},
        {"\005BC     TXT", 1, "\005BC~1   TXT"},  // the 05h of E5h kept
        {"THISISATEXT", 0, "THISIS~1EXT"},        // held to the range
        {"THISISATEXT", 1000000, "T~999999EXT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.basis, 11) << " ~" << c.n);
        std::uint8_t out[11];
        short_name_with_tail(reinterpret_cast<const std::uint8_t *>(c.basis), c.n, out);
        EXPECT_EQ(stored(out), std::string(c.expected, 11));
    }
}

TEST(IsDeviceName, KnowsTheNamesDosOpensAsDevices) {
    struct Case {
        const char *stored;  // eleven bytes
        bool device;
    };
    // The extension plays no part, so CON.TXT is a device, but the name field must match whole:
    // CONSOLE and NULL are none. COM and LPT need exactly one digit, and COM0 does not count.
    const Case cases[] = {
        {"CON     TXT", true},  {"PRN        ", true},  {"AUX     DAT", true},  {"NUL        ", true},
        {"CLOCK$     ", true},  {"COM1    TXT", true},  {"LPT9       ", true},  {"COM0       ", false},
        {"COM10      ", false}, {"CONSOLE TXT", false}, {"LPT        ", false}, {"NULL       ", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(is_device_name(reinterpret_cast<const std::uint8_t *>(c.stored)), c.device) << c.stored;
}

TEST(ShortNameBasis, AgreesWithTheNamesMtoolsMakes) {
    if (!test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat and mtools are not installed";
    // Names where the two agree: mtools gives no tail for a lossy name that
    // fits 8.3 ("__.TXT") and uses the case bits in place of a long name.
    const std::vector<std::string> names = {
        "A Long File Name.text",
        "thisisatest",
        "alain.knaff",
        "hot+cold",
        ".abc",
        "caf\xC3\xA9 men\xC3\xBC.txt",
        "my.archive.tar.gz",
        "x y.t x",
        "a[1].c",
        "abcdefgh.ijkl",
        "...dots",
        "x.abcd",
        "1;2=3",
        "README.TXT",
        "MAKEFILE",
    };
    test::TempDir dir;
    const test::FatImage image = test::make_fat_image(dir / "disk.img", 360, {});
    std::vector<std::string> argv = {"mcopy", "-i", image.path};
    for (const std::string &name : names) {
        test::make_file_with(dir / name, "x");
        argv.push_back(dir / name);
    }
    argv.push_back("::/");
    test::run_tool(argv);
    // The eleven bytes of each short name lie as they are in the root folder.
    const std::string bytes = test::read_file(image.path);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        std::uint8_t basis[11];
        bool needs_tail = false;
        short_name_basis(name.c_str(), basis, &needs_tail);
        std::uint8_t made[11];
        // No two names in the list share a basis, so each that needs a tail gets ~1.
        if (needs_tail)
            short_name_with_tail(basis, 1, made);
        else
            std::memcpy(made, basis, sizeof made);
        // The files hold a single x each and long names lie in UTF-16, so a match can come from
        // neither of them.
        EXPECT_NE(bytes.find(stored(made)), std::string::npos) << stored(made);
        // Holds because no name in the list changes in case alone; readme.txt would be neither
        // plain nor in need of a tail.
        EXPECT_EQ(is_plain_short_name(name.c_str()), !needs_tail);
    }
}

}  // namespace
}  // namespace zivo::fat
