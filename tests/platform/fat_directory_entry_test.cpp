/*
 * Exercises the FAT directory-entry codec from both sides, with entries built byte by byte in
 * memory and no disk image. Small builders lay out short entries and long-name pieces at their
 * fixed offsets, and the reading tests pass these through read_entry and the LongName calls. The
 * writing tests then hand the codec's own output back to the same reading helpers, and look at raw
 * bytes where a round trip could hide a mistake. Long-name tests follow a fixed order: reset, add
 * the pieces in folder order, then ask for the name with the short entry that follows them. They
 * share one short name and its checksum.
 */
#include "platform/image/fat/directory_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

namespace zivo::fat {
namespace {

using Raw = std::array<std::uint8_t, entry_bytes>;

// What a test may vary in a short entry besides its name. The defaults make a plain file with the
// archive bit, so a test names just the members it is about through designated initializers.
struct Fields {
    std::uint8_t attribute = 0x20;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint16_t cluster_high = 0;
    std::uint16_t cluster_low = 0;
    std::uint32_t size = 0;
};

// Stores the low byte first, as FAT does: 0x55AE becomes AE 55. The value is 32 bits wide so that
// halves of a size can be passed directly; anything above bit 15 is dropped by the casts.
void put16(Raw &raw, std::size_t at, std::uint32_t v) {
    raw[at] = static_cast<std::uint8_t>(v);
    raw[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A short entry; name holds the eleven bytes as stored.
Raw short_entry(const char (&name)[12], const Fields &f = {}) {
    // A table member of type char[12] accepts a shorter literal and pads it with zeros, which
    // would be stored in place of blanks. The length check reports such a slip in the test data
    // itself.
    EXPECT_EQ(std::strlen(name), 11u) << name;
    Raw raw{};
    std::memcpy(raw.data(), name, 11);
    raw[11] = f.attribute;
    // The cluster number is stored in two separate words, the high one at 20 and the low one at
    // 26, with the time and date between them.
    put16(raw, 20, f.cluster_high);
    put16(raw, 22, f.time);
    put16(raw, 24, f.date);
    put16(raw, 26, f.cluster_low);
    // The size goes out as two words, low half first, which makes one little-endian 32-bit field:
    // 0xC0DE1234 is stored as 34 12 DE C0 in bytes 28 to 31.
    put16(raw, 28, f.size & 0xFFFF);
    put16(raw, 30, f.size >> 16);
    return raw;
}

// A piece of a long name with its thirteen units as given.
Raw piece(std::uint8_t ordinal, std::uint8_t checksum, const std::array<std::uint16_t, 13> &units) {
    // The units lie in three runs, bytes 1 to 10, 14 to 25 and 28 to 31, because the attribute
    // (11), the checksum (13) and the cluster word (26) keep their places. Bytes 12, 26 and 27
    // stay 0 from the initializer.
    static constexpr int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    Raw raw{};
    raw[0] = ordinal;
    raw[11] = 0x0F;
    raw[13] = checksum;
    for (int i = 0; i < 13; ++i) put16(raw, static_cast<std::size_t>(offsets[i]), units[i]);
    return raw;
}

// The pieces of a long name in folder order (the last piece first), ended by
// 0000h and filled with FFFFh as a writer stores them.
std::vector<Raw> pieces_of(const std::u16string &name, std::uint8_t checksum) {
    // No length limit is applied here, so that tests can also build names longer than a reader may
    // accept.
    std::vector<std::uint16_t> units(name.begin(), name.end());
    // A name that fills its last piece gets no end mark. Ten units take one 0000h and two FFFFh,
    // twelve take the 0000h alone, and thirteen or twenty-six take neither.
    if (units.size() % 13 != 0) units.push_back(0x0000);
    while (units.size() % 13 != 0) units.push_back(0xFFFF);
    const int count = static_cast<int>(units.size() / 13);
    std::vector<Raw> pieces;
    // Ordinals count from 1 at the start of the name, so walking down gives folder order. Piece n
    // holds units (n - 1) * 13 onward: with 33 units, padded to 39, piece 3 starts at unit 26 and
    // comes first.
    for (int n = count; n >= 1; --n) {
        std::array<std::uint16_t, 13> part;
        std::copy_n(units.begin() + (n - 1) * 13, 13, part.begin());
        // Bit 40h marks the piece that ends the name, which is the first one stored: three pieces
        // carry 43h, 02h and 01h.
        pieces.push_back(piece(static_cast<std::uint8_t>(n == count ? 0x40 | n : n), checksum, part));
    }
    return pieces;
}

// For entries that must come out as EntryKind::file, which covers folders too. A different kind is
// reported as a failure, but the entry is still returned and the test goes on.
ShortEntry read(const Raw &raw, bool fat32 = false) {
    ShortEntry entry{};
    EXPECT_EQ(read_entry(raw.data(), fat32, &entry), EntryKind::file);
    return entry;
}

// Reads the pieces and then the short entry as a folder reader does; the
// long name, or "" when there is none.
std::string long_name_of(const std::vector<Raw> &pieces, const Raw &short_raw) {
    LongName name;
    long_name_reset(name);
    for (const Raw &p : pieces) {
        ShortEntry ignored;
        EXPECT_EQ(read_entry(p.data(), false, &ignored), EntryKind::long_part);
        // Nothing is judged at this point. A piece that does not fit shows up later, when
        // long_name_for finds no name for the short entry.
        long_name_add(name, p.data());
    }
    const ShortEntry entry = read(short_raw);
    // Exactly the room the contract gives, so that a write past it is caught.
    std::vector<char> out(long_name_bytes);
    if (!long_name_for(name, entry, out.data())) return "";
    return out.data();
}

TEST(ReadEntry, TellsEachKind) {
    struct Case {
        const char *name;
        Raw raw;
        EntryKind kind;
    };
    // Starts from a valid entry and changes just the first byte and the attribute, so the kind can
    // depend on nothing else.
    const auto with_first = [](std::uint8_t first, std::uint8_t attribute) {
        Raw raw = short_entry("FILE    TXT", {.attribute = attribute});
        raw[0] = first;
        return raw;
    };
    const Case cases[] = {
        {"end", with_first(0x00, 0x20), EntryKind::end},
        {"end before a long part", with_first(0x00, 0x0F), EntryKind::end},
        {"deleted", with_first(0xE5, 0x20), EntryKind::deleted},
        {"deleted long part", with_first(0xE5, 0x0F), EntryKind::deleted},
        {"long part", with_first(0x41, 0x0F), EntryKind::long_part},
        {"long part with reserved bits", with_first(0x41, 0xCF), EntryKind::long_part},
        {"label", with_first('L', 0x08), EntryKind::label},
        {"label with the archive bit", with_first('L', 0x28), EntryKind::label},
        {"label and directory bits: a folder", with_first('D', 0x18), EntryKind::file},
        {"file", with_first('F', 0x20), EntryKind::file},
        {"file of every plain attribute", with_first('F', 0x27), EntryKind::file},
        {"folder", with_first('D', 0x10), EntryKind::file},
        {"name begins with E5h, stored as 05h", with_first(0x05, 0x20), EntryKind::file},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ShortEntry entry{};
        EXPECT_EQ(read_entry(c.raw.data(), false, &entry), c.kind);
    }
}

TEST(ReadEntry, ShowsTheNameAsDosDoes) {
    struct Case {
        const char *label;
        char stored[12];
        std::uint8_t attribute;
        std::string name;
    };
    // The eight-byte name and three-byte extension lose their trailing blanks separately and are
    // joined by a dot only if an extension is left: "AB CD   T X" gives "AB CD" and "T X", hence
    // "AB CD.T X". Bytes below 20h and a leading blank become '?', except 05h in first place,
    // which becomes E5h. A label is one field of eleven characters and gets no dot.
    const Case cases[] = {
        {"name and extension", "README  TXT", 0x20, "README.TXT"},
        {"full fields", "ABCDEFGHIJK", 0x20, "ABCDEFGH.IJK"},
        {"no extension", "MAKEFILE   ", 0x20, "MAKEFILE"},
        {"short extension", "A       C  ", 0x20, "A.C"},
        {"blank inside", "AB CD   T X", 0x20, "AB CD.T X"},
        {"dot", ".          ", 0x10, "."},
        {"dot dot", "..         ", 0x10, ".."},
        {"05h for E5h", "\005ABC    TXT", 0x20, "\345ABC.TXT"},
        {"05h only at the start", "A\005B     TXT", 0x20, "A?B.TXT"},
        {"control bytes", "A\001B     T\037T", 0x20, "A?B.T?T"},
        {"leading blank", " ABC    TXT", 0x20, "?ABC.TXT"},
        {"accented capital", "CAF\220ME~1TXT", 0x20, "CAF\220ME~1.TXT"},
        {"small letters as stored", "readme  txt", 0x20, "readme.txt"},
        {"high bytes", "\xFF\x80\xAE     \xDB\xDB\xDB", 0x20, "\xFF\x80\xAE.\xDB\xDB\xDB"},
        {"label of eleven characters", "MY DISK  01", 0x08, "MY DISK  01"},
        {"label with trailing blanks", "BIG32      ", 0x08, "BIG32"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const Raw raw = short_entry(c.stored, {.attribute = c.attribute});
        ShortEntry entry{};
        // The table holds labels as well as files, so the helper read(), which insists on a file,
        // cannot be used. This merely makes sure that there is an entry to look at.
        ASSERT_NE(read_entry(raw.data(), false, &entry), EntryKind::end);
        EXPECT_EQ(std::string(entry.name), c.name);
        EXPECT_EQ(std::memcmp(entry.raw_name, c.stored, 11), 0);  // 05h kept for the checksum
        EXPECT_EQ(entry.attribute, c.attribute);
    }
}

TEST(ReadEntry, ReadsTheFields) {
    // The bytes within each word differ, so a swapped pair or a wrong offset changes the result.
    // The size has its top bit set and would turn negative in a signed type.
    const Raw raw = short_entry("DATA    BIN", {.attribute = 0x21,
                                                .time = 0x55AE,
                                                .date = 0x5D98,
                                                .cluster_high = 0x0012,
                                                .cluster_low = 0x3456,
                                                .size = 0xC0DE1234});
    const ShortEntry fat32 = read(raw, true);
    EXPECT_EQ(fat32.attribute, 0x21);
    EXPECT_EQ(fat32.time, 0x55AE);
    EXPECT_EQ(fat32.date, 0x5D98);
    EXPECT_EQ(fat32.first_cluster, 0x00123456u);
    EXPECT_EQ(fat32.size, 0xC0DE1234u);
    // On FAT12 and FAT16 bytes 20 and 21 are no part of the cluster.
    EXPECT_EQ(read(raw, false).first_cluster, 0x3456u);
}

TEST(ShortNameChecksum, MatchesTheSumsStoredBeforeTheirEntries) {
    // The checksums mkfs.fat and mcopy stored in the pieces before these names.
    const std::pair<const char *, std::uint8_t> cases[] = {
        {"ALONGF~1TEX", 0x7D},
        {"CAF\x90ME~1TXT", 0xB5},
        {"ANOTHE~1   ", 0xDC},
    };
    // These sums come from other programs. A mistake shared by this codec's reader and writer
    // would pass every round trip below, but not this comparison.
    for (const auto &[name, checksum] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(short_name_checksum(reinterpret_cast<const std::uint8_t *>(name)), checksum);
    }
}

const char short_name[12] = "ALONGF~1TEX";
// Computed before any test runs, and equal to the 0x7D checked above for the same name. Pieces
// built with it belong to short_entry(short_name).
const std::uint8_t sum = short_name_checksum(reinterpret_cast<const std::uint8_t *>(short_name));

TEST(LongName, GathersNamesOfOneOrMorePieces) {
    struct Case {
        const char *label;
        std::u16string name;
        std::string utf8;
    };
    // The lengths sit on the edges of a piece: 12 units leave room for the end mark alone, 13 and
    // 26 leave none. The longest name, 255 units, takes 19 full pieces and 8 units of a twentieth.
    // As three-byte characters it needs 765 bytes of UTF-8 and a terminator, the most that 255
    // units can take, since a surrogate pair spends two units on four bytes.
    const Case cases[] = {
        {"one piece, ended and filled", u"readme.txt", "readme.txt"},
        {"one piece, ended, not filled", u"twelve chars", "twelve chars"},
        {"one full piece, no end", u"caf\u00e9 men\u00fc.txt", "caf\xC3\xA9 men\xC3\xBC.txt"},
        {"three pieces", u"A Long File Name With Spaces.text", "A Long File Name With Spaces.text"},
        {"two full pieces", u"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz"},
        {"a character beyond the BMP", u"x\U0001F600y", "x\xF0\x9F\x98\x80y"},
        {"three-byte characters", u"\u4E2D\u6587", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"longest name", std::u16string(255, u'a'), std::string(255, 'a')},
        {"longest name of three-byte characters", std::u16string(255, u'\u4E2D'),
         [] {
             std::string s;
             // The repeating constructor of std::string takes a single char, so a three-byte
             // character has to be appended in a loop.
             for (int i = 0; i < 255; ++i) s += "\xE4\xB8\xAD";
             return s;
         }()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(long_name_of(pieces_of(c.name, sum), short_entry(short_name)), c.utf8);
    }
}

TEST(LongName, ShowsUnpairedSurrogatesAndControlCharactersAsQuestionMarks) {
    struct Case {
        const char *label;
        std::u16string name;
        std::string utf8;
    };
    // Each unpaired surrogate costs one '?' and the next unit is looked at afresh: in D83D D83D
    // DE00 the first unit stands alone and the other two still form U+1F600. Controls include 7Fh
    // and the range up to 9Fh, which is why 85h is replaced and A0h is kept. The control
    // characters are in octal because a hex escape would swallow the letters b to e after them.
    const Case cases[] = {
        {"high surrogate at the end", u"ab\xD83D", "ab?"},
        {"low surrogate alone", u"a\xDE00z", "a?z"},
        {"high surrogate before a letter", u"a\xD83Dz", "a?z"},
        {"two high surrogates, then a low", u"\xD83D\xD83D\xDE00", "?\xF0\x9F\x98\x80"},
        {"low before high", u"\xDE00\xD83D", "??"},
        {"control characters", u"a\001b\037c\177d\205e", "a?b?c?d?e"},
        {"no-break space is no control", u"a\u00A0b", "a\302\240b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(long_name_of(pieces_of(c.name, sum), short_entry(short_name)), c.utf8);
    }
}

TEST(LongName, EndsAtTheFirstEndOrFill) {
    const std::array<std::uint16_t, 13> filled = {'a',    'b',    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                                  0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    // Units after the end mark are not part of the name, even when they look like text: x and y
    // must not appear.
    const std::array<std::uint16_t, 13> ended = {'a', 'b', 0, 'x', 'y', 0, 0, 0, 0, 0, 0, 0, 0};
    const std::array<std::uint16_t, 13> empty = {0,      0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                                 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    EXPECT_EQ(long_name_of({piece(0x41, sum, filled)}, short_entry(short_name)), "ab");
    EXPECT_EQ(long_name_of({piece(0x41, sum, ended)}, short_entry(short_name)), "ab");
    EXPECT_EQ(long_name_of({piece(0x41, sum, empty)}, short_entry(short_name)), "");
}

TEST(LongName, IgnoresPiecesThatDoNotBelong) {
    const std::vector<Raw> three = pieces_of(u"A Long File Name With Spaces.text", sum);  // 43h, 02h, 01h
    const std::vector<Raw> other = pieces_of(u"another one, of two pieces", sum);         // 42h, 01h
    const Raw entry = short_entry(short_name);
    Raw stray_ordinal = three[1];
    stray_ordinal[0] = 0x22;  // piece 34, beyond the 20 a name has
    // A copy of the middle piece with one checksum bit flipped. Ordinal and text still fit, so the
    // checksum is the only ground for refusing it.
    Raw other_sum = three[1];
    other_sum[13] ^= 1;
    Raw flagged = three[0];
    flagged[0] = 0xC3;  // the top bit set besides the last mark
    struct Case {
        const char *label;
        std::vector<Raw> pieces;
        std::string name;
    };
    // One piece out of sequence costs the whole name, never just a part of it, and the pieces that
    // follow do not bring it back. A valid piece with the 40h mark starts afresh whatever was
    // gathered before, which is why the last two cases yield the name begun last.
    const Case cases[] = {
        {"in order", three, "A Long File Name With Spaces.text"},
        {"a piece missing", {three[0], three[2]}, ""},
        {"the last piece missing", {three[1], three[2]}, ""},
        {"out of order", {three[0], three[2], three[1]}, ""},
        {"a piece twice", {three[0], three[1], three[1], three[2]}, ""},
        {"a piece after the whole name", {three[0], three[1], three[2], three[2]}, ""},
        {"a piece of another checksum", {three[0], other_sum, three[2]}, ""},
        {"an ordinal past 20", {three[0], stray_ordinal, three[2]}, ""},
        {"reserved bit in the ordinal", {flagged, three[1], three[2]}, ""},
        {"a new last piece starts again",
         {three[0], three[1], other[0], other[1]},
         "another one, of two pieces"},
        {"a whole name started again",
         {other[0], other[1], three[0], three[1], three[2]},
         "A Long File Name With Spaces.text"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(long_name_of(c.pieces, entry), c.name);
    }
}

TEST(LongName, BelongsOnlyToTheShortEntryOfItsChecksum) {
    const std::vector<Raw> pieces = pieces_of(u"A Long File Name With Spaces.text", sum);
    EXPECT_EQ(long_name_of(pieces, short_entry("ALONGF~1TEX")), "A Long File Name With Spaces.text");
    // The pieces are the same as above; a single digit of the short name changes its checksum, and
    // the long name no longer applies. This is how pieces left behind by another entry are kept
    // apart.
    EXPECT_EQ(long_name_of(pieces, short_entry("ALONGF~2TEX")), "");
    // The checksum is over the name as stored: 05h, not E5h.
    const char stored[12] = "\005BC     TXT";
    const std::uint8_t stored_sum = short_name_checksum(reinterpret_cast<const std::uint8_t *>(stored));
    // The expected bytes are in octal because "\x83bc" would be read as one long hex escape.
    EXPECT_EQ(long_name_of(pieces_of(u"\u03C3bc.txt", stored_sum), short_entry(stored)), "\317\203bc.txt");
}

TEST(LongName, IsForgottenOnReset) {
    LongName name;
    long_name_reset(name);
    for (const Raw &p : pieces_of(u"readme.txt", sum)) long_name_add(name, p.data());
    const ShortEntry entry = read(short_entry(short_name));
    char out[long_name_bytes];
    // Shows that the name was complete before the reset; otherwise the refusal below would prove
    // nothing.
    ASSERT_TRUE(long_name_for(name, entry, out));
    long_name_reset(name);
    EXPECT_FALSE(long_name_for(name, entry, out));
}

TEST(LongName, RefusesANameLongerThan255Units) {
    // Twenty pieces of 13 units each, none of them the end.
    EXPECT_EQ(long_name_of(pieces_of(std::u16string(260, u'a'), sum), short_entry(short_name)), "");
    // 256 units also make twenty pieces, the last with nine units, the end mark and three fills.
    // Twenty pieces are allowed, so the limit must be checked on the units and not on the number
    // of pieces.
    EXPECT_EQ(long_name_of(pieces_of(std::u16string(256, u'a'), sum), short_entry(short_name)), "");
}

TEST(ShortNameMatches, FoldsCaseAsDos) {
    struct Case {
        const char *component;
        char stored[12];
        bool matches;
    };
    // The component is compared whole with the name as shown, dot included, so a missing extension
    // or an extra final dot fails, and a stored 05h is matched by E5h. Letters are bytes of a DOS
    // code page, not UTF-8, and fold to their own capital: 82h equals 90h, but A0h has none and
    // must not fall back to a plain A.
    const Case cases[] = {
        {"README.TXT", "README  TXT", true},
        {"readme.txt", "README  TXT", true},
        {"ReadMe.Txt", "README  TXT", true},
        {"README.TXT", "readme  txt", true},
        {"README.TX", "README  TXT", false},
        {"README", "README  TXT", false},
        {"README.TXT.", "README  TXT", false},
        {"MAKEFILE", "MAKEFILE   ", true},
        {"MAKEFILE.", "MAKEFILE   ", false},
        {".", ".          ", true},
        {"..", "..         ", true},
        {".", "..         ", false},
        {"caf\202me~1.txt", "CAF\220ME~1TXT", true},  // é and É
        {"\207a", "\200A         ", true},            // ç and Ç
        {"\x81", "\x9A          ", true},             // ü and Ü
        {"\xA4", "\xA5          ", true},             // ñ and Ñ
        {"\xA0", "\xA0          ", true},             // á has no capital in the code page
        {"A", "\xA0          ", false},
        {"\x85", "A          ", false},  // nor has à: no A for it
        {"\345ABC.TXT", "\005ABC    TXT", true},
        {"ABCDEFGH.IJK", "ABCDEFGHIJK", true},
        {"ABCDEFGH.IJKL", "ABCDEFGHIJK", false},
        {"a very long component that cannot be a short name", "ABCDEFGHIJK", false},
        {"", "ABCDEFGHIJK", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.component);
        const ShortEntry entry = read(short_entry(c.stored));
        EXPECT_EQ(short_name_matches(c.component, entry), c.matches);
    }
}

// The reverse of put16, for looking at stored words without going through the codec.
std::uint16_t get16(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

TEST(WriteShortEntry, ReadsBackAsWritten) {
    struct Case {
        const char *label;
        char name[12];
        std::uint8_t attribute;
        std::uint32_t cluster;
        std::uint32_t size;
        bool fat32;
        std::uint32_t cluster_read;  // what read_entry gives back
        std::uint16_t high_word;     // bytes 20 and 21 as stored
    };
    // With a cluster of 0x00121234, FAT16 must store 0x1234 and leave bytes 20 and 21 zero instead
    // of letting the 0x0012 through.
    const Case cases[] = {
        {"FAT32 keeps the high word", "BIG     BIN", 0x20, 0x0ABC1234, 0xFFFFFFFF, true, 0x0ABC1234, 0x0ABC},
        {"FAT16 stores no high word", "BIG     BIN", 0x20, 0x00121234, 0x12345678, false, 0x1234, 0},
        {"folder without data", "SUB        ", 0x10, 0, 0, false, 0, 0},
        {"05h for E5h", "\005BC     TXT", 0x21, 2, 1, true, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Raw raw;
        raw.fill(0xAA);  // every byte must be written
        write_short_entry(raw.data(), reinterpret_cast<const std::uint8_t *>(c.name), c.attribute, 0x55AE,
                          0x5D98, c.cluster, c.size, c.fat32);
        ShortEntry entry{};
        ASSERT_EQ(read_entry(raw.data(), c.fat32, &entry), EntryKind::file);
        EXPECT_EQ(std::memcmp(entry.raw_name, c.name, 11), 0);
        EXPECT_EQ(entry.attribute, c.attribute);
        EXPECT_EQ(entry.time, 0x55AE);
        EXPECT_EQ(entry.date, 0x5D98);
        EXPECT_EQ(entry.first_cluster, c.cluster_read);
        EXPECT_EQ(entry.size, c.size);
        // Checked in the raw bytes because read_entry ignores this word when the volume is not
        // FAT32, so a stray value would pass the checks above.
        EXPECT_EQ(get16(raw.data() + 20), c.high_word);
        // Created and last opened when written; the case flags and hundredths 0.
        EXPECT_EQ(raw[12], 0);
        EXPECT_EQ(raw[13], 0);
        EXPECT_EQ(get16(raw.data() + 14), 0x55AE);
        EXPECT_EQ(get16(raw.data() + 16), 0x5D98);
        // Last access has a date and no time of its own, so one word is all there is to check.
        EXPECT_EQ(get16(raw.data() + 18), 0x5D98);
    }
}

// The slots write_long_name wrote, one Raw each.
std::vector<Raw> slots_of(const std::uint8_t *out, int count) {
    // The count must not be negative, as the cast would turn it into a huge size. Callers assert
    // the count they expect before they come here.
    std::vector<Raw> slots(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        std::memcpy(slots[static_cast<std::size_t>(i)].data(), out + i * entry_bytes, entry_bytes);
    return slots;
}

TEST(WriteLongName, ReadsBackThroughTheLongNameReader) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units
    struct Case {
        const char *label;
        std::string name;
        int slots;
    };
    // Slots follow from UTF-16 units, not from UTF-8 bytes. Twelve letters and the emoji are 14
    // units, so the high surrogate ends piece 1 and the low one opens piece 2. In the last case
    // 253 letters and a pair are 257 bytes but 255 units, which still fits.
    const Case cases[] = {
        {"one piece, ended and filled", "readme.txt", 1},
        {"twelve units: the end, no fill", "twelve chars", 1},
        {"one full piece, no end", "thirteen char", 1},
        {"fourteen units", "fourteen chars", 2},
        {"two full pieces", "abcdefghijklmnopqrstuvwxyz", 2},
        {"accented letters", "caf\xC3\xA9 men\xC3\xBC.txt", 1},
        {"three-byte characters", "\xE4\xB8\xAD\xE6\x96\x87.txt", 1},
        {"surrogate pair", "x" + emoji + "y", 1},
        {"surrogate pair split between pieces", std::string(12, 'a') + emoji, 2},
        {"longest name", std::string(255, 'n'), 20},
        {"longest name ending in a pair", std::string(253, 'n') + emoji, 20},
    };
    const std::uint8_t *name11 = reinterpret_cast<const std::uint8_t *>(short_name);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::uint8_t out[max_long_name_slots * entry_bytes];
        const int count = write_long_name(c.name.c_str(), name11, out);
        ASSERT_EQ(count, c.slots);
        const std::vector<Raw> slots = slots_of(out, count);
        EXPECT_EQ(long_name_of(slots, short_entry(short_name)), c.name);
        for (int i = 0; i < count; ++i) {
            const Raw &slot = slots[static_cast<std::size_t>(i)];
            // The first slot written holds the end of the name: two slots carry 42h and 01h,
            // twenty carry 54h and then 13h down to 01h.
            EXPECT_EQ(slot[0], i == 0 ? 0x40 | count : count - i);
            EXPECT_EQ(slot[11], 0x0F);
            EXPECT_EQ(slot[12], 0);
            EXPECT_EQ(slot[13], sum);
            EXPECT_EQ(get16(slot.data() + 26), 0);  // no cluster
        }
    }
}

TEST(WriteLongName, EndsTheNameAndFillsItsLastPiece) {
    std::uint8_t out[max_long_name_slots * entry_bytes];
    ASSERT_EQ(write_long_name("ab", reinterpret_cast<const std::uint8_t *>(short_name), out), 1);
    const std::uint16_t expected[13] = {'a',    'b',    0x0000, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                        0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    // The units are read straight from the slot, because the long-name reader stops at the end
    // mark and would not notice a wrong fill after it.
    for (int i = 0; i < 13; ++i) EXPECT_EQ(get16(out + offsets[i]), expected[i]) << "unit " << i;
    // A name of 05h is summed as stored, the same bytes read_entry keeps.
    const char stored[12] = "\005BC     TXT";
    ASSERT_EQ(write_long_name("\xCF\x83"
                              "bc.txt",
                              reinterpret_cast<const std::uint8_t *>(stored), out),
              1);
    EXPECT_EQ(long_name_of(slots_of(out, 1), short_entry(stored)),
              "\xCF\x83"
              "bc.txt");
}

TEST(WriteLongName, RefusesNamesItCannotStore) {
    // The overlong forms all decode to 2Fh, the slash, which must not slip into a name by a longer
    // spelling. ED A0 80 would be the surrogate D800h and F4 90 80 80 would be U+110000. In the
    // last case 254 letters and a pair make 256 units, one too many. Some literals are split so
    // that a hex escape does not take in the letter b after it.
    const std::pair<const char *, std::string> cases[] = {
        {"empty", ""},
        {"stray continuation byte",
         "a\x80"
         "b"},
        {"byte that starts nothing", "a\xFF"},
        {"overlong two-byte slash", "\xC0\xAF"},
        {"overlong three-byte slash", "\xE0\x80\xAF"},
        {"overlong four-byte", "\xF0\x80\x80\xAF"},
        {"surrogate in UTF-8", "\xED\xA0\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
        {"cut sequence at the end", "ab\xE4\xB8"},
        {"cut sequence before a letter", "\xE4\xB8z"},
        {"256 units", std::string(256, 'n')},
        {"a pair that makes 256 units", std::string(254, 'n') + "\xF0\x9F\x98\x80"},
    };
    for (const auto &[label, name] : cases) {
        SCOPED_TRACE(label);
        std::uint8_t out[max_long_name_slots * entry_bytes];
        // A refusal must leave the buffer as it was, so write_long_name has to know that the whole
        // name is valid and fits before it stores the first slot. The pattern makes a partial
        // write visible.
        std::memset(out, 0xAA, sizeof out);
        EXPECT_EQ(write_long_name(name.c_str(), reinterpret_cast<const std::uint8_t *>(short_name), out), 0);
        EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](std::uint8_t b) { return b == 0xAA; }));
    }
}

// Converts to the bases std::tm uses, years from 1900 and months from 0. Nothing is checked or
// normalized, so month 13 or day 0 reaches dos_date_time as given.
std::tm local_tm(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(DosDateTime, PacksTheWordsDosStores) {
    struct Case {
        const char *label;
        std::tm local;
        std::uint16_t date;
        std::uint16_t time;
    };
    // The date is (year - 1980) << 9 | month << 5 | day, and the time is hour << 11 | minute << 5
    // | second / 2. For 2024-06-15 that is 0x5800 | 0xC0 | 0x0F = 0x58CF, and 13:45:31 gives
    // 0x6800 | 0x5A0 | 0x0F = 0x6DAF. A leap second is stored like second 59, as 29 and not 30.
    const Case cases[] = {
        {"first day DOS stores", local_tm(1980, 1, 1, 0, 0, 0), 0x0021, 0x0000},
        {"last second DOS stores", local_tm(2107, 12, 31, 23, 59, 59), 0xFF9F, 0xBF7D},
        {"odd seconds round down", local_tm(2024, 6, 15, 13, 45, 31), 0x58CF, 0x6DAF},
        {"even seconds", local_tm(2024, 6, 15, 13, 45, 30), 0x58CF, 0x6DAF},
        {"leap second", local_tm(2016, 12, 31, 23, 59, 60), 0x499F, 0xBF7D},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::uint16_t date = 0, time = 0;
        ASSERT_TRUE(dos_date_time(c.local, &date, &time));
        EXPECT_EQ(date, c.date);
        EXPECT_EQ(time, c.time);
    }
}

TEST(DosDateTime, RefusesWhatDosCannotStore) {
    // The year has seven bits, 0 to 127 from 1980, so 1979 and 2108 lie just outside on either
    // side. Second 60 is accepted as a leap second above, which makes 61 the first one refused.
    const std::pair<const char *, std::tm> cases[] = {
        {"before 1980", local_tm(1979, 12, 31, 23, 59, 59)}, {"after 2107", local_tm(2108, 1, 1, 0, 0, 0)},
        {"month 13", local_tm(2024, 13, 1, 0, 0, 0)},        {"day 0", local_tm(2024, 1, 0, 0, 0, 0)},
        {"hour 24", local_tm(2024, 1, 1, 24, 0, 0)},         {"minute 60", local_tm(2024, 1, 1, 0, 60, 0)},
        {"second 61", local_tm(2024, 1, 1, 0, 0, 61)},
    };
    for (const auto &[label, local] : cases) {
        SCOPED_TRACE(label);
        // Recognizable starting values show that a refusal leaves both outputs untouched, rather
        // than writing one word before the other is found bad.
        std::uint16_t date = 0x1234, time = 0x5678;
        EXPECT_FALSE(dos_date_time(local, &date, &time));
        EXPECT_EQ(date, 0x1234);
        EXPECT_EQ(time, 0x5678);
    }
}

}  // namespace
}  // namespace zivo::fat
