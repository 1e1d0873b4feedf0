#include "screen/entry_texts.h"

#include <cstdio>
#include <cstring>

namespace zivo {

namespace {

// The texts below are what the printf formats named beside them give, built
// by hand: a screen makes several per entry.

// "%0*d": the number in exactly width digits.
void put_digits(char *at, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// "%8llu" of an amount below 1,000,000,000: right-aligned in 8 columns,
// 9 digits when it needs them.
void put_amount(char *text, std::uint64_t amount) {
    // 32 bits suffice below a thousand million; digits go in from the right.
    auto value = static_cast<std::uint32_t>(amount);
    const int width = value >= 100000000u ? 9 : 8;
    char *at = text + width;
    *at = '\0';
    do {
        *--at = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (at > text) *--at = ' ';
}

// Amounts up to 999,999,999 bytes as "%8ld"; larger ones in KiB, MiB or GiB
// with their unit, right-aligned in 8 columns like the rest.
void format_amount(char *text, std::size_t size, std::uint64_t amount) {
    if (amount < 1000000000u) {
        put_amount(text, amount);
        return;
    }
    char units[12];
    write_in_units(units, sizeof units, amount);
    std::snprintf(text, size, "%8.8s", units);  // at most "9999999P"
}

void make_time_texts(std::uint16_t time, FileEntry &entry) {
    unsigned hour = time >> 11;
    const unsigned minute = time >> 5 & 0x3F;
    put_digits(entry.time_key, hour, 2);  // "%02d%02d"
    put_digits(entry.time_key + 2, minute, 2);
    entry.time_key[4] = '\0';
    const int style = settings.date_style;
    char suffix = ' ';
    if (style != 2 && style != 4 && style != 6) {
        suffix = hour >= 12 ? 'p' : 'a';
        if (hour > 12) hour -= 12;
    }
    put_digits(entry.time_text, hour, 2);  // "%02d:%02d%c"
    entry.time_text[2] = ':';
    put_digits(entry.time_text + 3, minute, 2);
    entry.time_text[5] = suffix;
    entry.time_text[6] = '\0';
}

void make_date_texts(std::uint16_t date, FileEntry &entry) {
    const int year = 1980 + (date >> 9);
    const int month = date >> 5 & 0x0F;
    const int day = date & 0x1F;
    put_digits(entry.date_key, static_cast<unsigned>(year * 10000 + month * 100 + day), 8);  // "%lu"
    entry.date_key[8] = '\0';
    // Two digits always: 1993 shows 93, 2005 05, and 2100 to 2107 00 to 07.
    const unsigned shown_year = static_cast<unsigned>((year - 1900) % 100);
    unsigned first = shown_year, second = static_cast<unsigned>(month), third = static_cast<unsigned>(day);
    char separator = '-';
    if (settings.date_style == 1 || settings.date_style == 2) {
        first = static_cast<unsigned>(day);  // "%02d.%02d.%02d"
        third = shown_year;
        separator = '.';
    } else if (settings.date_style == 3 || settings.date_style == 4) {
        first = static_cast<unsigned>(month);  // "%02d-%02d-%02d"
        second = static_cast<unsigned>(day);
        third = shown_year;
    }
    put_digits(entry.date_text, first, 2);
    entry.date_text[2] = separator;
    put_digits(entry.date_text + 3, second, 2);
    entry.date_text[5] = separator;
    put_digits(entry.date_text + 6, third, 2);
    entry.date_text[8] = '\0';
}

}  // namespace

void write_in_units(char *text, std::size_t size, std::uint64_t amount) {
    const char units[] = "KMGTP";
    int unit = 0;
    amount /= 1024;
    while (amount >= 10000000u && unit < 4) {
        amount /= 1024;
        ++unit;
    }
    if (amount > 9999999) amount = 9999999;  // beyond petabytes: the text keeps its width
    std::snprintf(text, size, "%u%c", static_cast<unsigned>(amount), units[unit]);
}

void make_entry_texts(FileEntry &entry) {
    if (entry.texts_made != 0) return;
    if (is_directory(entry)) {
        std::strcpy(entry.size_text, dir_text);
        std::strcpy(entry.waste_text, dir_text);
        std::strcpy(entry.total_text, dir_text);
    } else {
        const std::uint64_t waste = entry.allocated > entry.size ? entry.allocated - entry.size : 0;
        format_amount(entry.size_text, sizeof entry.size_text, entry.size);
        format_amount(entry.waste_text, sizeof entry.waste_text, waste);
        format_amount(entry.total_text, sizeof entry.total_text, entry.allocated);
    }
    make_time_texts(entry.dos_time, entry);
    make_date_texts(entry.dos_date, entry);
    entry.texts_made = 1;
}

void make_all_entry_texts() {
    for (std::int16_t i = 0; i < entry_count; ++i) make_entry_texts(entry_table[i]);
}

}  // namespace zivo
