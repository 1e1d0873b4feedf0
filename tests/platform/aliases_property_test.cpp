// The aliases against the reference (tests/support/reference_aliases.cpp,
// the algorithm zivo had before): random directories full of collisions,
// whole and one name alone, and near the end of the tails, where the
// reference hands the last candidate out again and zivo gives no alias.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/host/aliases.h"
#include "reference_aliases.h"

namespace zivo {
namespace {

struct Directory {
    std::vector<std::string> names;
    std::string text;
    std::vector<std::uint32_t> starts;
};

Directory packed(std::vector<std::string> names) {
    Directory d;
    d.names = std::move(names);
    for (const std::string &name : d.names) {
        d.starts.push_back(static_cast<std::uint32_t>(d.text.size()));
        d.text += name;
        d.text += '\0';
    }
    return d;
}

std::string alias_of(const std::string &name, std::uint32_t tail) {
    char alias[short_name_size];
    short_name_with_tail(name.c_str(), tail, alias);
    return alias;
}

// The reference's tails with its one fault mended: of the names it gives
// one alias with the last tail, the first in byte order keeps it (unless a
// name holds it as its own form), and the others get none.
std::vector<std::uint32_t> expected_tails(const Directory &d, std::uint32_t highest) {
    const std::size_t count = d.names.size();
    std::vector<std::uint32_t> tails(count);
    reference::short_name_tails(d.text.data(), d.starts.data(), count, tails.data(), highest);
    std::set<std::string> own;
    std::map<std::string, std::size_t> first;  // alias with the last tail: who comes first
    for (std::size_t i = 0; i < count; ++i) {
        if (tails[i] == 0) own.insert(alias_of(d.names[i], 0));
        if (tails[i] != highest) continue;
        const auto [at, added] = first.try_emplace(alias_of(d.names[i], highest), i);
        if (!added && d.names[i] < d.names[at->second]) at->second = i;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (tails[i] != highest) continue;
        const std::string alias = alias_of(d.names[i], highest);
        if (own.count(alias) != 0 || first[alias] != i) tails[i] = no_alias_tail;
    }
    return tails;
}

// Checks the whole directory's tails and, for a sample, the tails of one
// name alone against the mended reference, and that no alias is given twice.
void check(const Directory &d, std::uint32_t highest, const std::string &what) {
    SCOPED_TRACE(what);
    const std::size_t count = d.names.size();
    const std::vector<std::uint32_t> expected = expected_tails(d, highest);
    std::vector<std::uint32_t> tails(count);
    short_name_tails(d.text.data(), d.starts.data(), count, tails.data(), highest);
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(tails[i], expected[i]) << "\"" << d.names[i] << "\"";
    std::set<std::string> given;
    for (std::size_t i = 0; i < count; ++i) {
        if (tails[i] == no_alias_tail) continue;
        ASSERT_TRUE(given.insert(alias_of(d.names[i], tails[i])).second) << d.names[i];
    }
    // One name alone reads the whole directory: every name of a small one, a sample of a large one.
    const std::size_t step = count > 300 ? count / (count > 20000 ? 13 : 97) : 1;
    for (std::size_t i = 0; i < count; i += step) {
        EXPECT_EQ(short_name_tail(d.text.data(), d.starts.data(), count, i, highest), expected[i])
            << "alone: \"" << d.names[i] << "\"";
    }
}

// Names that collide as much as names can: families that share a basis
// (QUARTE from "Quarterly report" and "Quartet") or its first characters,
// 8.3 names that hold tails of each length, in capitals or not, case twins,
// plain 8.3 names, long, short and no extensions, characters that are
// replaced, and long runs alike past the first sixteen bytes that differ.
std::vector<std::string> colliding(std::mt19937 &random, std::size_t count, std::uint32_t highest) {
    static const char *const stems[] = {"Quarterly report ",
                                        "Quartet ",
                                        "quart",
                                        "QUARTE",
                                        "Qu",
                                        "q",
                                        "Quarterly.report.",
                                        "Quart er",
                                        "QUARTERLY",
                                        "README",
                                        "readme",
                                        "ReadMe",
                                        "a+b",
                                        "caf\xc3\xa9 ",
                                        "\xe6\x97\xa5",
                                        "\x01x",
                                        " .Q",
                                        "a_the_same_long_middle_part_",
                                        "b_the_same_long_middle_part_"};
    static const char *const exts[] = {".txt", ".TXT", ".Txt", ".t", "", ".markdown", ".tar.gz", ".", ".t t"};
    static const char *const tailed[] = {"QUARTE~", "QUART~", "QUAR~",  "QUA~", "QU~",
                                         "Q~",      "~",      "quart~", "Qu~"};
    const auto pick = [&](auto &list) { return list[random() % std::size(list)]; };
    // A few stems and extensions for the whole directory, so that many names share them.
    const char *mine[] = {pick(stems), pick(stems), pick(stems), pick(stems)};
    const char *endings[] = {pick(exts), pick(exts), ".txt"};
    const std::uint32_t spread = static_cast<std::uint32_t>(count) * 2 + 10;
    std::set<std::string> names;
    while (names.size() < count) {
        std::string name;
        switch (random() % 10) {
            case 0: {
                // An 8.3 name of a tail: of one of the lengths, or near the last.
                const std::string start = pick(tailed);
                const std::size_t digits = 8 - std::min<std::size_t>(start.size(), 7);
                std::uint32_t tail = random() % 3 == 0 ? highest - random() % 4 : 1 + random() % spread;
                std::string number = std::to_string(std::max<std::uint32_t>(tail, 1));
                if (number.size() > digits) number = number.substr(0, digits);
                name = start + number + (random() % 2 ? ".TXT" : ".txt");
                break;
            }
            case 1: {
                char plain[16];
                std::snprintf(plain, sizeof plain, "F%05u.TXT", static_cast<unsigned>(random() % spread));
                name = plain;
                break;
            }
            default:
                name = mine[random() % std::size(mine)];
                if (random() % 4 != 0) name += std::to_string(random() % spread);
                name += endings[random() % std::size(endings)];
        }
        if (random() % 17 == 0) name[random() % name.size()] ^= 0x20;  // case twins, and worse
        if (!name.empty() && name != "." && name != "..") names.insert(name);
    }
    std::vector<std::string> shuffled(names.begin(), names.end());
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    return shuffled;
}

TEST(AliasesAgainstTheReference, RandomDirectoriesFullOfCollisions) {
    std::mt19937 random(20261225);
    for (int round = 0; round < 80; ++round) {
        const std::size_t count = round % 20 == 0 ? 6000 : 1 + random() % 400;
        check(packed(colliding(random, count, max_short_name_tail)), max_short_name_tail,
              "round " + std::to_string(round));
        if (HasFatalFailure()) return;
    }
}

// With tails up to ~9, ~99 or ~999 a few hundred names reach the end: bases
// alone and bases that share their first characters there, with the last
// tails held by 8.3 names or not.
TEST(AliasesAgainstTheReference, TheEndOfTheTails) {
    std::mt19937 random(99);
    for (const std::uint32_t highest : {9u, 99u, 999u}) {
        for (int round = 0; round < 25; ++round) {
            const std::size_t count = highest + highest / 3 + random() % (highest + 20);
            check(packed(colliding(random, count, highest)), highest,
                  "up to " + std::to_string(highest) + ", round " + std::to_string(round));
            if (HasFatalFailure()) return;
        }
    }
}

TEST(AliasesAgainstTheReference, BasesThatRunOutOfTailsTogether) {
    // QUARTE and QUARTZ share ~10 to ~99; ~98 and ~99 are held. QUARTE takes
    // ~1 to ~9 and ~10 on, QUARTZ its ~1 to ~9 and what is left, then none.
    std::vector<std::string> names = {"QUART~98.TXT", "quart~99.txt"};
    for (int i = 0; i < 60; ++i) {
        names.push_back("Quarterly " + std::to_string(i) + ".txt");
        names.push_back("Quartz " + std::to_string(i) + ".txt");
    }
    const Directory d = packed(names);
    check(d, 99, "two bases");
    std::vector<std::uint32_t> tails(names.size());
    short_name_tails(d.text.data(), d.starts.data(), names.size(), tails.data(), 99);
    const std::size_t none = static_cast<std::size_t>(std::count(tails.begin(), tails.end(), no_alias_tail));
    // 120 names for 9 + 9 short tails and the 88 of ~10 to ~97.
    EXPECT_EQ(none, 120u - 9 - 9 - 88);
    EXPECT_EQ(alias_of("x", no_alias_tail), "");
}

TEST(AliasesAgainstTheReference, OneFamilyLargerThanTheKeyCanTell) {
    // A hundred thousand names alike in all but the digits, and names of
    // the same basis that differ in their first byte and then agree past
    // the sixteen bytes a sort key holds.
    std::vector<std::string> names;
    for (int i = 0; i < 100000; ++i)
        names.push_back("Quarterly report " + std::to_string(i * 7919 % 100000) + ".txt");
    for (int i = 0; i < 3000; ++i)
        names.push_back(std::string(i % 2 ? "Quarterly" : "quarterly") +
                        " the same for more than sixteen bytes " + std::to_string(i) + ".txt");
    check(packed(names), max_short_name_tail, "one family");
}

}  // namespace
}  // namespace zivo
