#include <cstring>

#include "actions/cursor.h"
#include "catalog/catalog.h"
#include "zivo.h"

namespace zivo {

namespace {

FileEntry spare;

enum class Order { ascending, descending, none };

// The direction a routine sorts in for the current sort_mode: its base code
// ascends (or, for age, attribute and efficiency, puts the largest first),
// its reversed code the other way, any other code sorts nothing.
Order order_for(std::int16_t base) {
    if (settings.sort_mode == base) return Order::ascending;
    if (settings.sort_mode == base + 10) return Order::descending;
    return Order::none;
}

// A sort key: the texts that, joined, make it. Keys are compared as the
// joined texts would be, byte by byte as unsigned values, without joining.
struct Key {
    const char *part[3];
};

int compare_keys(const Key &a, const Key &b) {
    int ia = 0, ib = 0;
    const char *pa = a.part[0];
    const char *pb = b.part[0];
    for (;;) {
        while (*pa == '\0' && ia < 2) pa = a.part[++ia];
        while (*pb == '\0' && ib < 2) pb = b.part[++ib];
        const auto ca = static_cast<unsigned char>(*pa);
        const auto cb = static_cast<unsigned char>(*pb);
        if (ca != cb || ca == 0) return ca - cb;
        ++pa;
        ++pb;
    }
}

void exchange(FileEntry &a, FileEntry &b) {
    spare = a;
    a = b;
    b = spare;
}

constexpr const char *directory_prefix = "........";
constexpr const char *file_prefix = "\xFE\xFE\xFE\xFE\xFE\xFE\xFE\xFE";
constexpr const char *directory_size = "         ";

Key name_key(const FileEntry &entry) {
    return {{entry.dir_mark == 'x' ? directory_prefix : file_prefix, entry.name, entry.ext}};
}

Key size_key(const FileEntry &entry) {
    if (is_directory(entry)) return {{directory_size, "", ""}};
    const char *text = space_mode == 0                      ? entry.size_text
                       : space_mode == 1 || space_mode == 4 ? entry.waste_text
                                                            : entry.total_text;
    return {{text, "", ""}};
}

Key extension_key(const FileEntry &entry) { return {{entry.ext, entry.name, ""}}; }

Key age_key(const FileEntry &entry) { return {{entry.date_key, entry.time_key, ""}}; }

// The exchange sort over string keys. With ascending order the records
// change places when key(i) is greater than key(j), with descending when
// key(j) is greater than key(i); equal keys never move.
void sort_by_key(Order order, Key (*key_of)(const FileEntry &)) {
    for (std::int16_t i = 0; i < entry_count - 1; ++i) {
        for (std::int16_t j = static_cast<std::int16_t>(i + 1); j < entry_count; ++j) {
            const int compared = compare_keys(key_of(entry_table[i]), key_of(entry_table[j]));
            if ((order == Order::ascending && compared > 0) || (order == Order::descending && compared < 0))
                exchange(entry_table[i], entry_table[j]);
        }
    }
}

// The exchange sort over a number: the largest first in ascending order.
template <typename Number>
void sort_by_number(Order order, Number FileEntry::*field) {
    for (std::int16_t i = 0; i < entry_count - 1; ++i) {
        for (std::int16_t j = static_cast<std::int16_t>(i + 1); j < entry_count; ++j) {
            const Number a = entry_table[i].*field;
            const Number b = entry_table[j].*field;
            if ((order == Order::ascending && b > a) || (order == Order::descending && b < a))
                exchange(entry_table[i], entry_table[j]);
        }
    }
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
    if (order != Order::none) sort_by_key(order, size_key);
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
    if (order == Order::ascending) sort_by_key(Order::descending, age_key);
    if (order == Order::descending) sort_by_key(Order::ascending, age_key);
}

void sort_by_attribute() {
    start_sort();
    const Order order = order_for(5);
    if (order != Order::none) sort_by_number(order, &FileEntry::dos_attr);
}

void sort_by_efficiency() {
    start_sort();
    const Order order = order_for(6);
    if (order != Order::none) sort_by_number(order, &FileEntry::efficiency);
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
