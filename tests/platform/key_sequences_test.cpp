#include "platform/terminal/key_sequences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zivo {
namespace {

// Every key the bytes make, decoding as the terminal reader does: bytes that
// may grow are finished only at the end, as when no more come in time.
std::vector<std::uint16_t> keys_of(const std::string &text) {
    std::vector<std::uint16_t> keys;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    std::size_t at = 0;
    while (at < text.size()) {
        std::uint16_t key = 0;
        std::size_t used = decode_key(bytes + at, text.size() - at, false, &key);
        if (used == 0) used = decode_key(bytes + at, text.size() - at, true, &key);
        EXPECT_GT(used, 0u) << text;
        if (used == 0) break;
        if (key != 0) keys.push_back(key);
        at += used;
    }
    return keys;
}

std::uint8_t scan_of(const std::string &text) {
    const auto keys = keys_of(text);
    return keys.size() == 1 ? static_cast<std::uint8_t>(keys[0] >> 8) : 0;
}

// Whatever the terminal type: a VT100 describes no Home, End, PgUp, PgDn,
// Insert or Delete, and a VT220 keyboard on it sends "ESC [ n ~" for them.
TEST(KeySequences, TableKeysFromXtermTheVt220AndTheLinuxConsole) {
    struct Case {
        const char *key;
        std::uint8_t scan;
        std::vector<std::string> sequences;
    };
    const Case cases[] = {
        {"Esc", 1, {"\x1b"}},
        {"Tab", 15, {"\t", "\x1b[Z"}},
        {"Enter", 28, {"\r", "\n", "\x1bOM"}},
        {"Backspace", 14, {"\x7f", "\x08"}},
        {"Space", 57, {" "}},
        {"F1", 59, {"\x1bOP", "\x1b[11~", "\x1b[[A", "\x1b[1;2P", "\x1bO2P"}},
        {"F5", 63, {"\x1b[15~", "\x1b[[E"}},
        {"F10", 68, {"\x1b[21~", "\x1b[21;5~"}},
        {"Home", 71, {"\x1b[H", "\x1bOH", "\x1b[1~", "\x1b[7~", "\x1bOw", "\x1b[1;5H"}},
        {"Up", 72, {"\x1b[A", "\x1bOA", "\x1bOx", "\x1b[1;2A"}},
        {"PgUp", 73, {"\x1b[5~", "\x1bOy"}},
        {"Left", 75, {"\x1b[D", "\x1bOD", "\x1bOt"}},
        {"Right", 77, {"\x1b[C", "\x1bOC", "\x1bOv"}},
        {"End", 79, {"\x1b[F", "\x1bOF", "\x1b[4~", "\x1b[8~", "\x1bOq"}},
        {"Down", 80, {"\x1b[B", "\x1bOB", "\x1bOr"}},
        {"PgDn", 81, {"\x1b[6~", "\x1bOs"}},
        {"Ins", 82, {"\x1b[2~", "\x1bOp"}},
        {"Del", 83, {"\x1b[3~", "\x1bOn", "\x1b[3;2~"}},
        {"5 and %", 6, {"5", "%"}},
        {"= and +", 13, {"=", "+"}},
    };
    for (const Case &c : cases)
        for (const std::string &sequence : c.sequences) EXPECT_EQ(scan_of(sequence), c.scan) << c.key;
}

TEST(KeySequences, LettersByPositionInEitherCaseAndWithCtrl) {
    const std::pair<char, std::uint8_t> letters[] = {
        {'q', 16}, {'w', 17}, {'e', 18}, {'r', 19}, {'t', 20}, {'u', 22}, {'p', 25}, {'a', 30}, {'s', 31},
        {'d', 32}, {'f', 33}, {'l', 38}, {'x', 45}, {'c', 46}, {'v', 47}, {'b', 48}, {'n', 49}, {'y', 21},
    };
    for (const auto &[letter, scan] : letters) {
        const char upper = static_cast<char>(letter - 'a' + 'A');
        EXPECT_EQ(key_of_character(static_cast<unsigned char>(letter)), scan << 8 | letter) << letter;
        EXPECT_EQ(key_of_character(static_cast<unsigned char>(upper)), scan << 8 | upper) << upper;
        EXPECT_EQ(key_of_character(static_cast<unsigned char>(letter - 'a' + 1)) >> 8, scan)
            << "Ctrl " << letter;
    }
}

TEST(KeySequences, UnknownSequencesMakeNoKey) {
    const std::string unknown[] = {"\x1b[99~",       "\x1b[200~",  "\x1b[I",
                                   "\x1b[<0;10;20M", "\x1b[?1;2c", "\x1bOz",
                                   "\x1b[[Z",        "\x00",       "\x1c"};
    for (const std::string &sequence : unknown) EXPECT_TRUE(keys_of(sequence).empty()) << sequence;
    EXPECT_EQ(keys_of(std::string("\x1b[99~a\x1b[3~", 10)), (std::vector<std::uint16_t>{0x1E61, 0x5300}));
}

TEST(KeySequences, PartialSequencesWaitAndEscAloneIsAKey) {
    const std::string partial[] = {"\x1b", "\x1b[", "\x1b[2", "\x1b[21;", "\x1bO", "\x1b[[", "\xc3"};
    for (const std::string &bytes : partial) {
        std::uint16_t key = 1;
        EXPECT_EQ(
            decode_key(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), false, &key), 0u)
            << bytes;
    }
    std::uint16_t key = 0;
    EXPECT_EQ(decode_key(reinterpret_cast<const unsigned char *>("\x1b"), 1, true, &key), 1u);
    EXPECT_EQ(key, 0x011B);
    EXPECT_EQ(keys_of("\x1b\x1b"), (std::vector<std::uint16_t>{0x011B, 0x011B}));
}

TEST(KeySequences, AltWithAKeyIsThatKey) {
    struct Case {
        std::string bytes;
        std::vector<std::uint16_t> keys;
    };
    const Case cases[] = {
        {"\x1bn", {0x316E}},              // Alt+n sorts by name, as n does
        {"\x1bq", {0x1071}},              // Alt+q
        {"\x1bQ", {0x1051}},              // Alt+Shift+q
        {"\x1b\x35", {0x0635}},           // Alt+5
        {"\x1b\r", {0x1C0D}},             // Alt+Enter
        {"\x1b\x7f", {0x0E08}},           // Alt+Backspace
        {"\x1b\xc3\xa9", {0x0082}},       // Alt+é
        {"\x1b\x1bn", {0x011B, 0x316E}},  // Esc, then Alt+n
        {"\x1b\x1b\x1b", {0x011B, 0x011B, 0x011B}},
        {"\x1bnq", {0x316E, 0x1071}},  // the key after Alt+n is a key of its own
        {"\x1b[A", {0x4800}},          // Esc [ and Esc O still start sequences
        {"\x1bOA", {0x4800}},
        {"\x1b\x1b[A", {0x011B, 0x4800}},
    };
    for (const Case &c : cases) EXPECT_EQ(keys_of(c.bytes), c.keys) << c.bytes;

    // Esc waits for what follows it, and Alt with a UTF-8 character for its last byte.
    std::uint16_t key = 1;
    EXPECT_EQ(decode_key(reinterpret_cast<const unsigned char *>("\x1b\xc3"), 2, false, &key), 0u);
    EXPECT_EQ(decode_key(reinterpret_cast<const unsigned char *>("\x1bn"), 2, false, &key), 2u);
    EXPECT_EQ(key, 0x316E);
}

TEST(KeySequences, CodePageCharactersAndInvalidUtf8) {
    EXPECT_EQ(keys_of("\xc3\xa9"), std::vector<std::uint16_t>{0x0082});      // é
    EXPECT_EQ(keys_of("\xe2\x94\x80"), std::vector<std::uint16_t>{0x00C4});  // ─
    EXPECT_TRUE(keys_of("\xe6\x97\xa5").empty());                            // no glyph in the code page
    EXPECT_EQ(keys_of("\xff"
                      "a"),
              std::vector<std::uint16_t>{0x1E61});
    EXPECT_EQ(keys_of("\xc3"
                      "a"),
              std::vector<std::uint16_t>{0x1E61});
}

}  // namespace
}  // namespace zivo
