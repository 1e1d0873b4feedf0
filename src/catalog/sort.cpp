#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "actions/cursor.h"
#include "catalog/catalog.h"
#include "screen/entry_texts.h"
#include "zivo.h"

namespace zivo {

namespace {

// The exchange sort runs on one 32-bit value per position instead of the
// records: the rank of the record's key from bit 17 up, a flag in bit 16, the
// record's slot in entry_table before the sort below it. Ranks order as the
// keys do, equal keys having equal ranks, so the exchanges are those the
// records would make; the records themselves move once at the end.
FileEntry spare;
std::uint32_t position_value[table_slots];
std::int16_t taking_part[table_slots];  // the slots that are sorted, in table order
std::int16_t by_key[table_slots];       // the same, in key order
std::uint16_t rank_of[table_slots];     // by slot
std::int16_t record_at[table_slots];    // by position: the slot whose record ends there

// A text key: the texts that, joined, make it, compared byte by byte as
// unsigned values. Joined and filled with NULs to a fixed width, they
// compare the same as the words they make, read big-endian.
constexpr std::size_t text_key_bytes = 24;

struct TextKey {
    std::uint64_t word[text_key_bytes / 8];
};

TextKey text_key[table_slots];

bool text_less(const TextKey &a, const TextKey &b) {
    if (a.word[0] != b.word[0]) return a.word[0] < b.word[0];
    if (a.word[1] != b.word[1]) return a.word[1] < b.word[1];
    return a.word[2] < b.word[2];
}

// One part of a key: at most size - 1 characters, as its field holds.
struct Part {
    const char *text;
    std::size_t size;
};

TextKey joined(Part first, Part second, Part third = {"", 1}) {
    unsigned char bytes[text_key_bytes] = {};
    std::size_t length = 0;
    for (const Part &part : {first, second, third}) {
        const std::size_t n = strnlen(part.text, part.size - 1);
        std::memcpy(bytes + length, part.text, n);
        length += n;
    }
    TextKey key;
    for (std::size_t w = 0; w < text_key_bytes / 8; ++w) {
        std::uint64_t value = 0;
        for (std::size_t b = 0; b < 8; ++b) value = value << 8 | bytes[w * 8 + b];
        key.word[w] = value;
    }
    return key;
}

enum class Order { ascending, descending, none };

// The direction a routine sorts in for the current sort_mode: its base code
// ascends (or, for age, attribute and efficiency, puts the largest first),
// its reversed code the other way, any other code sorts nothing.
Order order_for(std::int16_t base) {
    if (settings.sort_mode == base) return Order::ascending;
    if (settings.sort_mode == base + 10) return Order::descending;
    return Order::none;
}

constexpr char directory_prefix[] = "........";
constexpr char file_prefix[] = "\xFE\xFE\xFE\xFE\xFE\xFE\xFE\xFE";
constexpr char directory_size[] = "         ";

TextKey name_key(const FileEntry &entry) {
    return joined({entry.dir_mark == 'x' ? directory_prefix : file_prefix, sizeof directory_prefix},
                  {entry.name, sizeof entry.name}, {entry.ext, sizeof entry.ext});
}

TextKey size_key(const FileEntry &entry) {
    if (std::strcmp(entry.size_text, dir_text) == 0) return joined({directory_size, sizeof directory_size}, {"", 1});
    const char *text = space_mode == 0                      ? entry.size_text
                       : space_mode == 1 || space_mode == 4 ? entry.waste_text
                                                            : entry.total_text;
    return joined({text, sizeof entry.size_text}, {"", 1});
}

TextKey extension_key(const FileEntry &entry) {
    return joined({entry.ext, sizeof entry.ext}, {entry.name, sizeof entry.name});
}

TextKey age_key(const FileEntry &entry) {
    return joined({entry.date_key, sizeof entry.date_key}, {entry.time_key, sizeof entry.time_key});
}

// The exchange sort on the positions: for i < j the values at i and j change
// places when the rank at j is less than the rank at i; equal ranks never
// move. Position i's value is held in a register while j runs, with its flag
// clear; every value in position_value has it set. So the smaller of the two,
// taken as whole numbers, is the one with the smaller rank, and on equal
// ranks the held one: it stays held, the other goes to j. Taking the
// smaller needs no branch, so the time does not depend on the order.
constexpr std::uint32_t rank_shift = 17;
constexpr std::uint32_t in_table = 1u << 16;
constexpr std::uint32_t slot_bits = 0xFFFFu;
static_assert(table_slots <= 1 << 15, "ranks and slots fit their fields");

void exchange_positions(int count) {
    for (int i = 0; i < count - 1; ++i) {
        std::uint32_t held = position_value[i] & ~in_table;
        for (int j = i + 1; j < count; ++j) {
            const std::uint32_t other = position_value[j];
            const std::uint32_t smaller = std::min(held, other);
            position_value[j] = (held ^ other ^ smaller) | in_table;
            held = smaller & ~in_table;
        }
        position_value[i] = held;
    }
}

// Puts the record that record_at names at every position, following each
// cycle of the permutation through the spare record: each record moves once.
void move_records() {
    for (std::int16_t start = 0; start < entry_count; ++start) {
        if (record_at[start] == start) continue;
        spare = entry_table[start];
        std::int16_t at = start;
        for (;;) {
            const std::int16_t from = record_at[at];
            record_at[at] = at;
            if (from == start) {
                entry_table[at] = spare;
                break;
            }
            entry_table[at] = entry_table[from];
            at = from;
        }
    }
}

// Sorts the count slots of taking_part among the positions they hold, by the
// order that less gives their records: smallest first, or largest first.
// The other slots keep their records.
template <typename Less>
void sort_ranked(int count, Less less, bool largest_first) {
    if (count < 2) return;
    std::memcpy(by_key, taking_part, count * sizeof by_key[0]);
    std::sort(by_key, by_key + count, less);
    std::uint16_t rank = 0;
    rank_of[by_key[0]] = 0;
    for (int k = 1; k < count; ++k) {
        if (less(by_key[k - 1], by_key[k])) ++rank;
        rank_of[by_key[k]] = rank;
    }
    for (int k = 0; k < count; ++k) {
        const auto slot = static_cast<std::uint16_t>(taking_part[k]);
        const std::uint32_t key = largest_first ? rank - rank_of[slot] : rank_of[slot];
        position_value[k] = key << rank_shift | in_table | slot;
    }
    exchange_positions(count);
    for (std::int16_t p = 0; p < entry_count; ++p) record_at[p] = p;
    for (int k = 0; k < count; ++k)
        record_at[taking_part[k]] = static_cast<std::int16_t>(position_value[k] & slot_bits);
    move_records();
}

int every_slot_takes_part() {
    for (std::int16_t i = 0; i < entry_count; ++i) taking_part[i] = i;
    return entry_count;
}

// The exchange sort over text keys. With ascending order the records change
// places when key(i) is greater than key(j), with descending when key(j) is
// greater than key(i).
void sort_by_key(Order order, TextKey (*key_of)(const FileEntry &)) {
    for (std::int16_t i = 0; i < entry_count; ++i) text_key[i] = key_of(entry_table[i]);
    sort_ranked(
        every_slot_takes_part(),
        [](std::int16_t a, std::int16_t b) { return text_less(text_key[a], text_key[b]); },
        order == Order::descending);
}

// The exchange sort over a number: the largest first in ascending order.
void sort_by_attribute_value(Order order) {
    sort_ranked(
        every_slot_takes_part(),
        [](std::int16_t a, std::int16_t b) { return entry_table[a].dos_attr < entry_table[b].dos_attr; },
        order == Order::ascending);
}

// An efficiency that is not a number compares neither way with any other,
// so its record never moves and the others sort around it. Data kept in no
// space at all has no true efficiency (it is held as infinite): such files
// come last in either direction.
void sort_by_efficiency_value(Order order) {
    int count = 0;
    for (std::int16_t i = 0; i < entry_count; ++i)
        if (!std::isnan(entry_table[i].efficiency)) taking_part[count++] = i;
    const bool largest_first = order == Order::ascending;
    const float no_space = largest_first ? -1.0f : std::numeric_limits<float>::infinity();
    const auto key = [no_space](std::int16_t slot) {
        const float efficiency = entry_table[slot].efficiency;
        return std::isinf(efficiency) ? no_space : efficiency;
    };
    sort_ranked(
        count, [&key](std::int16_t a, std::int16_t b) { return key(a) < key(b); }, largest_first);
}

void start_sort() {
    leave_active_mode();
    active_index = 0;
}

}  // namespace

void sort_by_name() {
    start_sort();
    const Order order = order_for(1);
    if (order != Order::none) sort_by_key(order, name_key);
}

void sort_by_size() {
    start_sort();
    const Order order = order_for(2);
    if (order == Order::none) return;
    make_all_entry_texts();
    sort_by_key(order, size_key);
}

void sort_by_extension() {
    start_sort();
    const Order order = order_for(3);
    if (order != Order::none) sort_by_key(order, extension_key);
}

void sort_by_age() {
    start_sort();
    // Newest first: the larger key comes first under the base code.
    const Order order = order_for(4);
    if (order != Order::none) make_all_entry_texts();
    if (order == Order::ascending) sort_by_key(Order::descending, age_key);
    if (order == Order::descending) sort_by_key(Order::ascending, age_key);
}

void sort_by_attribute() {
    start_sort();
    const Order order = order_for(5);
    if (order != Order::none) sort_by_attribute_value(order);
}

void sort_by_efficiency() {
    start_sort();
    const Order order = order_for(6);
    if (order != Order::none) sort_by_efficiency_value(order);
}

void sort_entries() {
    switch (settings.sort_mode) {
        case 1:
        case 11:
            sort_by_name();
            break;
        case 2:
        case 12:
            sort_by_size();
            break;
        case 3:
        case 13:
            sort_by_extension();
            break;
        case 4:
        case 14:
            sort_by_age();
            break;
        case 5:
        case 15:
            sort_by_attribute();
            break;
        case 6:
        case 16:
            sort_by_efficiency();
            break;
        default:
            break;
    }
}

}  // namespace zivo
