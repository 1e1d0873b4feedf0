#include "platform/host/aliases.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/code_page.h"

namespace zivo {
namespace {

// Tails run up to ~9999999, the longest that fits the 8-character name field.
constexpr std::uint32_t max_tail = max_short_name_tail;

const unsigned char *bytes(const char *text) { return reinterpret_cast<const unsigned char *>(text); }

// What a host name's alias is made from: its DOS form (the code page 437
// characters upper-cased) and the basis name and extension of a tail.
struct Analysis {
    bool own = false;                 // exact and valid 8.3: the form is the alias unless taken
    char form[short_name_size] = {};  // that form, when own
    std::uint64_t name = 0;           // basis name, 1 to 6 characters, the first in the highest byte
    std::uint32_t ext = 0;            // extension, 0 to 3 characters, likewise
};

constexpr std::size_t name_bytes = 6;

std::uint64_t pack_name(const unsigned char *chars, std::size_t length) {
    std::uint64_t packed = 0;
    for (std::size_t i = 0; i < length && i < name_bytes; ++i)
        packed |= std::uint64_t{chars[i]} << (8 * (name_bytes - 1 - i));
    return packed;
}

std::uint32_t pack_ext(const unsigned char *chars, std::size_t length) {
    std::uint32_t packed = 0;
    for (std::size_t i = 0; i < length && i < 3; ++i) packed |= std::uint32_t{chars[i]} << (8 * (2 - i));
    return packed;
}

// How many characters a packed name or extension of width bytes holds.
std::size_t packed_length(std::uint64_t packed, std::size_t width) {
    std::size_t length = 0;
    while (length < width && ((packed >> (8 * (width - 1 - length))) & 0xFF) != 0) ++length;
    return length;
}

// How many characters a blank-padded field of a basis holds: a basis has no
// blanks of its own.
std::size_t field_length(const char *field, std::size_t width) {
    std::size_t length = 0;
    while (length < width && field[length] != ' ') ++length;
    return length;
}

// A host name's basis (host_name_basis) packed, and its form when the basis
// is the whole name.
void analyse(const char *host_name, Analysis &a) {
    char basis[fcb_name_size];
    a.own = host_name_basis(host_name, basis);
    const std::size_t name_length = field_length(basis, 8);
    const std::size_t ext_length = field_length(basis + 8, 3);
    a.name = pack_name(bytes(basis), name_length);
    a.ext = pack_ext(bytes(basis) + 8, ext_length);
    if (a.own) {
        std::memcpy(a.form, basis, name_length);
        std::size_t length = name_length;
        if (ext_length != 0) {
            a.form[length++] = '.';
            std::memcpy(a.form + length, basis + 8, ext_length);
            length += ext_length;
        }
        a.form[length] = '\0';
    }
}

// The basis extension of a host name alone, as analyse gives it.
std::uint32_t ext_of(const char *host_name) {
    char ext[3];
    host_name_basis_extension(host_name, ext);
    return pack_ext(bytes(ext), field_length(ext, 3));
}

std::size_t digit_count(std::uint32_t tail) {
    std::size_t digits = 1;
    while (tail >= 10) {
        tail /= 10;
        ++digits;
    }
    return digits;
}

// The first kept characters of a packed basis name.
std::uint64_t kept_mask(std::size_t kept) {
    return kept == 0 ? 0 : (0xFFFFFFFFFFFFull >> (8 * (name_bytes - kept))) << (8 * (name_bytes - kept));
}

constexpr std::uint64_t powers_of_ten[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// The alias a basis gets with a tail, within its extension, as one number:
// the basis cut to leave room for '~' and the digits, and the tail.
std::uint64_t candidate(std::uint64_t name, std::uint32_t tail) {
    const std::size_t digits = digit_count(tail);
    const std::uint64_t prefix = (name & kept_mask(7 - digits)) >> (8 * (digits - 1));
    return ((prefix * powers_of_ten[digits] + tail) << 3) | digits;
}

// An 8.3 name that a tail can give, as the extension and number candidate
// gives it; false for every other name.
bool tailed_shape(const char *form, std::uint32_t &ext, std::uint64_t &code) {
    const char *dot = std::strchr(form, '.');
    const std::size_t name_length = dot != nullptr ? static_cast<std::size_t>(dot - form) : std::strlen(form);
    std::size_t tilde = name_length;
    while (tilde > 0 && form[tilde - 1] != '~') --tilde;
    if (tilde == 0) return false;
    --tilde;
    const std::size_t digits = name_length - tilde - 1;
    if (digits == 0 || digits > 7 || form[tilde + 1] == '0' || tilde > 7 - digits) return false;
    std::uint32_t tail = 0;
    for (std::size_t i = tilde + 1; i < name_length; ++i) {
        if (form[i] < '0' || form[i] > '9') return false;
        tail = tail * 10 + static_cast<std::uint32_t>(form[i] - '0');
    }
    code = candidate(pack_name(bytes(form), tilde), tail);
    ext = dot != nullptr ? pack_ext(bytes(dot + 1), std::strlen(dot + 1)) : 0;
    return true;
}

// The 8.3 names that own forms hold and that some tail could give: the only
// ones held before the tails are handed out that a tail can run into.
struct Held {
    std::uint32_t ext;
    std::uint64_t code;
};

bool operator<(const Held &a, const Held &b) { return a.ext != b.ext ? a.ext < b.ext : a.code < b.code; }

bool is_held(const Held *first, const Held *last, std::uint64_t code) {
    if (first == last) return false;
    const Held *found = std::lower_bound(first, last, Held{first->ext, code});
    return found != last && found->code == code;
}

// The held names of one extension, in a sorted vector.
const Held *held_begin(const std::vector<Held> &held, std::uint32_t ext) {
    return std::lower_bound(held.data(), held.data() + held.size(), Held{ext, 0});
}

const Held *held_end(const std::vector<Held> &held, std::uint32_t ext) {
    return std::lower_bound(held.data(), held.data() + held.size(), Held{ext + 1, 0});
}

// A name waiting for a tail: its basis, extension and place among the names.
struct Pending {
    std::uint64_t name;
    std::uint32_t ext;
    std::uint32_t index;
    std::uint64_t order = 0;  // for sort_by_name
};

// Sorts pending names into byte order of their host names (the index
// breaks ties between equal names). The bytes all of them share are
// skipped, and the eight after them, as one number, decide most
// comparisons.
template <class NameAt>
void sort_by_name(const NameAt &name_at, Pending *first, Pending *last) {
    if (last - first < 2) return;
    const char *model = name_at(first->index);
    std::size_t common = std::strlen(model);
    for (const Pending *p = first + 1; p != last && common > 0; ++p) {
        const char *name = name_at(p->index);
        std::size_t i = 0;
        while (i < common && name[i] == model[i]) ++i;
        common = i;
    }
    for (Pending *p = first; p != last; ++p) {
        const auto *rest = bytes(name_at(p->index) + common);
        std::uint64_t order = 0;
        std::size_t i = 0;
        for (; i < 8 && rest[i] != 0; ++i) order = order << 8 | rest[i];
        p->order = i == 0 ? 0 : order << (8 * (8 - i));
    }
    std::sort(first, last, [&](const Pending &a, const Pending &b) {
        if (a.order != b.order) return a.order < b.order;
        // Alike so far: both end within the eight bytes, or both go on.
        if ((a.order & 0xFF) != 0) {
            const int c = std::strcmp(name_at(a.index) + common + 8, name_at(b.index) + common + 8);
            if (c != 0) return c < 0;
        }
        return a.index < b.index;
    });
}

// The tails given out in a class that several bases share, from 10 on (the
// only ones that two bases can both reach).
class CodeSet {
public:
    explicit CodeSet(std::size_t expected) {
        std::size_t size = 16;
        while (size < expected * 2) size *= 2;
        slots_.assign(size, 0);
    }
    // false when the code is there already.
    bool insert(std::uint64_t code) {
        std::size_t i = static_cast<std::size_t>(code * 0x9E3779B97F4A7C15ull >> 20) & (slots_.size() - 1);
        while (slots_[i] != 0) {
            if (slots_[i] == code) return false;
            i = (i + 1) & (slots_.size() - 1);
        }
        slots_[i] = code;
        return true;
    }
    bool contains(std::uint64_t code) const {
        std::size_t i = static_cast<std::size_t>(code * 0x9E3779B97F4A7C15ull >> 20) & (slots_.size() - 1);
        while (slots_[i] != 0) {
            if (slots_[i] == code) return true;
            i = (i + 1) & (slots_.size() - 1);
        }
        return false;
    }

private:
    std::vector<std::uint64_t> slots_;  // codes are never 0
};

// The tail a basis gives its next name: the lowest free one after the last
// it gave, up to highest; no_alias_tail once none is left, and for every
// name of the basis after that.
std::uint32_t next_tail(std::uint64_t name, std::uint32_t last, const Held *held_first, const Held *held_last,
                        CodeSet *shared, std::uint32_t highest) {
    if (last >= highest) return no_alias_tail;
    for (std::uint32_t tail = last + 1; tail <= highest; ++tail) {
        const std::uint64_t code = candidate(name, tail);
        const bool shareable = shared != nullptr && tail >= 10;
        if (!is_held(held_first, held_last, code) && (!shareable || !shared->contains(code))) {
            if (shareable) shared->insert(code);
            return tail;
        }
    }
    return no_alias_tail;
}

template <class NameAt>
bool before(const NameAt &name_at, std::uint32_t a, std::uint32_t b) {
    const int c = std::strcmp(name_at(a), name_at(b));
    return c != 0 ? c < 0 : a < b;
}

// Hands out the tails of one class: pending names, in byte order of their
// host names, whose aliases only names of the class can take. Each basis
// resumes after the tail it gave last. Writes tails[index] when tails is
// given; returns the tail of stop as soon as it has one.
std::uint32_t serve(Pending *first, Pending *last, const Held *held_first, const Held *held_last,
                    std::uint32_t *tails, std::size_t stop, std::uint32_t highest) {
    bool one_basis = true;
    for (const Pending *p = first; p != last; ++p) one_basis = one_basis && p->name == first->name;
    if (one_basis) {
        std::uint32_t tail = 0;
        for (const Pending *p = first; p != last; ++p) {
            tail = next_tail(p->name, tail, held_first, held_last, nullptr, highest);
            if (tails != nullptr) tails[p->index] = tail;
            if (p->index == stop) return tail;
        }
        return 0;
    }
    std::vector<std::uint64_t> bases;
    for (const Pending *p = first; p != last; ++p) bases.push_back(p->name);
    std::sort(bases.begin(), bases.end());
    bases.erase(std::unique(bases.begin(), bases.end()), bases.end());
    std::vector<std::uint32_t> given(bases.size(), 0);
    CodeSet shared(static_cast<std::size_t>(last - first));
    for (const Pending *p = first; p != last; ++p) {
        std::uint32_t &tail = given[static_cast<std::size_t>(
            std::lower_bound(bases.begin(), bases.end(), p->name) - bases.begin())];
        tail = next_tail(p->name, tail, held_first, held_last, &shared, highest);
        if (tails != nullptr) tails[p->index] = tail;
        if (p->index == stop) return tail;
    }
    return 0;
}

// The smallest level whose class holds fewer names than its tails can
// number: in a class of level L the tails stay below 10^L, so only the
// bases that agree in their first 7 - L characters can meet. count(m) gives
// the names (and held forms) of the bases that agree in the first m.
template <class Count>
std::size_t class_level(Count count) {
    std::size_t level = 1;
    while (level < 7 && count(7 - level) >= powers_of_ten[level]) ++level;
    return level;
}

// Whether basis b falls in the class of basis a that agrees in the first
// kept characters: a's own basis when it is shorter than that.
bool in_class(std::uint64_t a, std::uint64_t b, std::size_t kept) {
    if (packed_length(a, name_bytes) < kept) return a == b;
    return ((a ^ b) & kept_mask(kept)) == 0;
}

std::uint32_t form_hash(const char *form) {
    std::uint32_t hash = 2166136261u;
    for (; *form != '\0'; ++form) hash = (hash ^ static_cast<unsigned char>(*form)) * 16777619u;
    return hash;
}

// Own names by the form they claim (claims: form_hash << 32 | index): of
// those that claim one form only the first in byte order keeps it; lost is
// told of the others, which wait for a tail.
template <class NameAt, class Lost>
void settle_claims(const NameAt &name_at, std::vector<std::uint64_t> &claims, Lost lost) {
    constexpr std::uint64_t settled = 0xFFFFFFFFu;
    std::sort(claims.begin(), claims.end());
    for (std::size_t run = 0; run < claims.size();) {
        std::size_t end = run + 1;
        while (end < claims.size() && claims[end] >> 32 == claims[run] >> 32) ++end;
        // One hash, maybe several forms: each against the forms themselves.
        for (std::size_t i = run; end - run > 1 && i < end; ++i) {
            if ((claims[i] & settled) == settled) continue;
            auto keeper = static_cast<std::uint32_t>(claims[i]);
            Analysis form;
            analyse(name_at(keeper), form);
            for (std::size_t j = i + 1; j < end; ++j) {
                if ((claims[j] & settled) == settled) continue;
                auto other = static_cast<std::uint32_t>(claims[j]);
                Analysis a;
                analyse(name_at(other), a);
                if (std::strcmp(a.form, form.form) != 0) continue;
                claims[j] |= settled;
                if (before(name_at, other, keeper)) std::swap(keeper, other);
                lost(other, form);
            }
        }
        run = end;
    }
}

// What an ASCII byte is in a basis: 0 for a blank or a dot, which
// are dropped; else its form character, with replaced (0x80) for a byte
// that DOS does not allow, whose form is '_'.
constexpr unsigned char replaced = 0x80;

struct QuickForms {
    unsigned char form[128];
};

const QuickForms quick_forms = [] {
    QuickForms table{};
    for (int c = 0; c < 128; ++c) {
        const auto upper = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        table.form[c] = c == ' ' || c == '.'        ? 0
                        : is_short_name_char(upper) ? upper
                                                    : static_cast<unsigned char>(replaced | '_');
    }
    return table;
}();

// What each byte is to a plain 8.3 name: one of its own characters (and
// whether that is '~'), its dot, its end, or none of these.
enum : unsigned char { byte_other, byte_plain, byte_tilde, byte_dot, byte_end };

const std::array<unsigned char, 256> byte_classes = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 1; c < 128; ++c)
        if (quick_forms.form[c] == c) table[c] = c == '~' ? byte_tilde : byte_plain;
    table['.'] = byte_dot;
    table[0] = byte_end;
    return table;
}();

enum class Plain { no, yes, with_tilde };

// quick_forms for every byte: quick_foreign for those of several-byte characters.
constexpr unsigned char quick_foreign = 0xFF;
const std::array<unsigned char, 256> quick_bytes = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = c < 128 ? quick_forms.form[c] : quick_foreign;
    return table;
}();

// A name that is a valid 8.3 name as it stands, in ASCII capitals: its own
// alias, found with no search. No other name can take its form from it:
// every other spelling of the form has a small letter or a character of
// several bytes in some place, so it comes later in byte order. Tells too
// whether it holds a '~', the only such names a tail could run into.
Plain plain_short_name(const char *name) {
    // One table look a byte; most names that are not fail at once, on a
    // small letter or a blank. A plain byte's class is 1, a '~' 2: the test
    // of both is one comparison, and the class's high bit is the '~'.
    const auto *p = bytes(name);
    unsigned tilde = 0;
    unsigned c;
    std::size_t length = 0;
    while ((c = byte_classes[p[length]]) - 1u < 2u) {
        tilde |= c >> 1;
        if (++length > 8) return Plain::no;
    }
    if (length == 0) return Plain::no;
    if (c == byte_dot) {
        p += length + 1;
        std::size_t ext = 0;
        while ((c = byte_classes[p[ext]]) - 1u < 2u) {
            tilde |= c >> 1;
            if (++ext > 3) return Plain::no;
        }
        if (ext == 0) return Plain::no;
    }
    if (c != byte_end) return Plain::no;
    return tilde != 0 ? Plain::with_tilde : Plain::yes;
}

// The basis of a name that is no 8.3 name as it stands, as analyse packs
// it, for the ASCII names that make most of a large directory: the same
// rules as host_name_basis, followed only as far as a tail needs them.
// false, for analyse to tell, when a byte it meets is not ASCII or the name
// turns out to be an 8.3 name after all.
bool quick_basis(const char *host_name, std::uint64_t &name, std::uint32_t &ext) {
    const unsigned char *p = bytes(host_name);
    bool whole = true;
    while (*p == ' ' || *p == '.') {
        ++p;
        whole = false;
    }
    const std::size_t length = std::strlen(reinterpret_cast<const char *>(p));
    const unsigned char *end = p + length;
    const auto *dot = static_cast<const unsigned char *>(::memrchr(p, '.', length));
    // One field: blanks and dots dropped, the others upper-cased or '_',
    // cut at width; the first keep characters packed.
    const auto fill = [&](const unsigned char *from, const unsigned char *to, std::size_t width,
                          std::size_t keep, std::uint64_t &packed) {
        std::size_t filled = 0;
        std::uint64_t value = 0;
        for (; from < to; ++from) {
            if (filled == width || (filled >= keep && !whole)) {
                whole = false;
                break;
            }
            const unsigned char c = quick_bytes[*from];
            if (c == 0) {
                whole = false;
                continue;
            }
            if (c == quick_foreign) return std::size_t{0xFF};
            whole = whole && (c & replaced) == 0;
            if (filled < keep) value = value << 8 | (c & 0x7F);
            ++filled;
        }
        packed = value << (8 * (keep - std::min(filled, keep)));
        return filled;
    };
    const std::size_t filled = fill(p, dot != nullptr ? dot : end, 8, name_bytes, name);
    if (filled == 0xFF) return false;
    if (filled == 0) {
        name = std::uint64_t{'_'} << (8 * (name_bytes - 1));
        whole = false;
    }
    std::uint64_t packed_ext = 0;
    if (dot != nullptr) {
        if (dot + 1 == end) whole = false;
        if (fill(dot + 1, end, 3, 3, packed_ext) == 0xFF) return false;
    }
    ext = static_cast<std::uint32_t>(packed_ext);
    return !whole;
}

// The bases in use, each once, found through a hash: a name's basis and
// extension give the index of its Basis.
struct Basis {
    std::uint64_t name;
    std::uint32_t ext;
    std::uint32_t count;  // names waiting for a tail of it
    std::uint32_t group;  // the group it is served in
};

struct BasisTable {
    std::vector<Basis> bases;
    std::vector<std::uint32_t> slots = std::vector<std::uint32_t>(64, 0);  // index + 1; 0 is free
    std::uint32_t last = 0;                                                // + 1, the one found last
};

std::size_t basis_slot(const BasisTable &table, std::uint64_t name, std::uint32_t ext) {
    const std::uint64_t mixed = (name ^ std::uint64_t{ext} << 40 ^ ext) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(mixed >> 32) & (table.slots.size() - 1);
}

std::uint32_t basis_index(BasisTable &table, std::uint64_t name, std::uint32_t ext) {
    // Names of one family come one after another.
    if (table.last != 0) {
        const Basis &b = table.bases[table.last - 1];
        if (b.name == name && b.ext == ext) return table.last - 1;
    }
    std::size_t i = basis_slot(table, name, ext);
    for (; table.slots[i] != 0; i = (i + 1) & (table.slots.size() - 1)) {
        const Basis &b = table.bases[table.slots[i] - 1];
        if (b.name == name && b.ext == ext) {
            table.last = table.slots[i];
            return table.last - 1;
        }
    }
    table.bases.push_back({name, ext, 0, 0});
    const auto index = static_cast<std::uint32_t>(table.bases.size());
    table.slots[i] = index;
    table.last = index;
    if (table.bases.size() * 2 > table.slots.size()) {
        table.slots.assign(table.slots.size() * 2, 0);
        for (std::uint32_t k = 0; k < table.bases.size(); ++k) {
            std::size_t j = basis_slot(table, table.bases[k].name, table.bases[k].ext);
            while (table.slots[j] != 0) j = (j + 1) & (table.slots.size() - 1);
            table.slots[j] = k + 1;
        }
    }
    return index - 1;
}

// The names served together: a range of the bases in (extension, basis)
// order, whose tails only names of the group can take.
struct Group {
    std::size_t first, last;       // in that order
    std::uint32_t first_name = 0;  // a name of the group, for its common start
    std::size_t common = 0;        // bytes all its names begin with
    bool seen = false;
};

// Splits the bases into groups: each basis's class (class_level) is a range
// of the bases in order; classes are nested or apart, so the outermost ones
// are the groups. held counts the held forms of each extension.
std::vector<Group> group_bases(std::vector<Basis> &bases, const std::vector<std::uint32_t> &order,
                               const std::vector<Held> &held) {
    std::vector<std::size_t> sums(order.size() + 1, 0);  // names of the bases before each
    for (std::size_t k = 0; k < order.size(); ++k) sums[k + 1] = sums[k] + bases[order[k]].count;
    const auto base_name = [&](std::size_t k) { return bases[order[k]].name; };
    struct Range {
        std::size_t first, last;
    };
    std::vector<Range> ranges;
    for (std::size_t ext_first = 0; ext_first < order.size();) {
        const std::uint32_t ext = bases[order[ext_first]].ext;
        std::size_t ext_last = ext_first + 1;
        while (ext_last < order.size() && bases[order[ext_last]].ext == ext) ++ext_last;
        const auto held_count = static_cast<std::size_t>(held_end(held, ext) - held_begin(held, ext));
        for (std::size_t k = ext_first; k < ext_last; ++k) {
            const std::uint64_t name = base_name(k);
            const auto range_of = [&](std::size_t kept) {
                if (kept == name_bytes || packed_length(name, name_bytes) < kept) return Range{k, k + 1};
                const std::uint64_t mask = kept_mask(kept);
                const std::uint64_t prefix = name & mask;
                std::size_t lo = ext_first, hi = k;
                while (lo < hi) {
                    const std::size_t mid = lo + (hi - lo) / 2;
                    if ((base_name(mid) & mask) < prefix)
                        lo = mid + 1;
                    else
                        hi = mid;
                }
                const std::size_t first = lo;
                lo = k + 1;
                hi = ext_last;
                while (lo < hi) {
                    const std::size_t mid = lo + (hi - lo) / 2;
                    if ((base_name(mid) & mask) <= prefix)
                        lo = mid + 1;
                    else
                        hi = mid;
                }
                return Range{first, lo};
            };
            const std::size_t level = class_level([&](std::size_t kept) {
                const Range r = range_of(kept);
                return sums[r.last] - sums[r.first] + held_count;
            });
            Range r = range_of(7 - level);
            while (!ranges.empty() && ranges.back().last > r.first) {
                r.first = std::min(r.first, ranges.back().first);
                r.last = std::max(r.last, ranges.back().last);
                ranges.pop_back();
            }
            ranges.push_back(r);
        }
        ext_first = ext_last;
    }
    std::vector<Group> groups;
    for (const Range &r : ranges) {
        for (std::size_t k = r.first; k < r.last; ++k)
            bases[order[k]].group = static_cast<std::uint32_t>(groups.size());
        groups.push_back({r.first, r.last});
    }
    return groups;
}

std::size_t bit_width_of(std::uint64_t value) {
    std::size_t bits = 0;
    while (value != 0) {
        value >>= 1;
        ++bits;
    }
    return bits;
}

// The tails of all names into work, count 8-byte words of 0, which ends up
// holding them as count 4-byte tails from its start. A name's word holds
// first its basis, then its group, a sort key and its index as one number,
// sorted into the order of service, then its tail and index, put back in
// index order and packed. Beside the words it takes room only for the
// bases, the 8.3 names that claim or hold forms, and, in a group of
// several bases, the tails they share.
template <class NameAt>
void tails_in(const NameAt &name_at, std::size_t count, std::uint64_t *work, std::uint32_t highest) {
    BasisTable table;
    std::vector<std::uint64_t> claims;
    std::vector<Held> held;
    std::size_t pending = 0;
    // The words start at 0: an own form's stays so until the sort; a waiting
    // name's holds its basis + 1 above its index.
    const auto wait = [&](std::uint32_t index, std::uint64_t name, std::uint32_t ext) {
        const std::uint32_t b = basis_index(table, name, ext);
        ++table.bases[b].count;
        work[index] = std::uint64_t{b + 1} << 32 | index;
        ++pending;
    };
    std::size_t plain = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char *host_name = name_at(i);
        const auto index = static_cast<std::uint32_t>(i);
        Held h{};
        if (const Plain p = plain_short_name(host_name); p != Plain::no) {
            ++plain;
            if (p == Plain::with_tilde && tailed_shape(host_name, h.ext, h.code)) held.push_back(h);
            continue;
        }
        std::uint64_t name = 0;
        std::uint32_t ext = 0;
        if (quick_basis(host_name, name, ext)) {
            wait(index, name, ext);
            continue;
        }
        Analysis a;
        analyse(host_name, a);
        if (!a.own) {
            wait(index, a.name, a.ext);
            continue;
        }
        claims.push_back(std::uint64_t{form_hash(a.form)} << 32 | index);
        if (tailed_shape(a.form, h.ext, h.code)) held.push_back(h);
    }
    if (!claims.empty()) {
        // A plain name beats every other name of its form: it joins the
        // claims only where another name claims a form of its hash.
        if (plain != 0) {
            std::sort(claims.begin(), claims.end());
            const std::size_t others = claims.size();
            for (std::size_t i = 0; i < count; ++i) {
                if (work[i] >> 32 != 0 || plain_short_name(name_at(i)) == Plain::no) continue;
                const std::uint64_t hash = std::uint64_t{form_hash(name_at(i))} << 32;
                const auto found =
                    std::lower_bound(claims.begin(), claims.begin() + static_cast<long>(others), hash);
                if (found != claims.begin() + static_cast<long>(others) && *found >> 32 == hash >> 32)
                    claims.push_back(hash | i);
            }
        }
        settle_claims(name_at, claims,
                      [&](std::uint32_t index, const Analysis &a) { wait(index, a.name, a.ext); });
        std::vector<std::uint64_t>().swap(claims);
    }
    std::sort(held.begin(), held.end());

    if (pending != 0) {
        std::vector<Basis> &bases = table.bases;
        std::vector<std::uint32_t>().swap(table.slots);
        std::vector<std::uint32_t> order(bases.size());
        for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return bases[a].ext != bases[b].ext ? bases[a].ext < bases[b].ext : bases[a].name < bases[b].name;
        });
        std::vector<Group> groups = group_bases(bases, order, held);
        const auto group_of = [&](std::uint64_t word) -> Group & {
            return groups[bases[(word >> 32) - 1].group];
        };

        // What sorts the names of a group: the bytes after those all of them
        // share, each as its rank among the bytes found there (0 where the
        // name has ended), as many as fit above the group and the index.
        // The bytes found are those after the start each name shares with
        // the group's first name when it is read; before that start, as far
        // as the start of the whole group, it is the first name's.
        // No more characters than a key of 64 bits can hold at 4 bits each.
        constexpr std::size_t window = 12;
        bool found[256] = {};
        const auto find_bytes = [&](const char *rest) {
            for (std::size_t k = 0; k < window && rest[k] != '\0'; ++k)
                found[static_cast<unsigned char>(rest[k])] = true;
        };
        for (std::size_t i = 0; i < count; ++i) {
            if (work[i] >> 32 == 0) continue;
            Group &g = group_of(work[i]);
            const char *name = name_at(i);
            if (!g.seen) {
                g.seen = true;
                g.first_name = static_cast<std::uint32_t>(i);
                g.common = std::strlen(name);
                continue;
            }
            const char *model = name_at(g.first_name);
            const std::size_t within = std::min(g.common, std::strlen(name));
            if (std::memcmp(name, model, within) == 0) {
                g.common = within;
            } else {
                std::size_t k = 0;
                while (name[k] == model[k]) ++k;
                g.common = k;
            }
            find_bytes(name + g.common);
        }
        for (const Group &g : groups)
            if (g.seen) find_bytes(name_at(g.first_name) + g.common);
        std::uint8_t rank[256] = {};
        std::size_t ranks = 0;
        for (int c = 1; c < 256; ++c)
            if (found[c]) rank[c] = static_cast<std::uint8_t>(++ranks);
        const std::size_t char_bits = std::max<std::size_t>(1, bit_width_of(ranks));
        const std::size_t index_bits = std::max<std::size_t>(1, bit_width_of(count - 1));
        const std::size_t group_bits = bit_width_of(groups.size());
        const std::size_t key_bits = 64 - index_bits - group_bits;
        const std::size_t key_chars = std::min(window, key_bits / char_bits);
        const std::uint64_t index_mask = (std::uint64_t{1} << index_bits) - 1;
        for (std::size_t i = 0; i < count; ++i) {
            if (work[i] >> 32 == 0) {
                work[i] = i;  // an own form: class 0, before every group
                continue;
            }
            const std::size_t g = bases[(work[i] >> 32) - 1].group;
            const auto *rest = bytes(name_at(i) + groups[g].common);
            std::uint64_t key = 0;
            bool ended = false;
            for (std::size_t k = 0; k < key_chars; ++k) {
                ended = ended || rest[k] == 0;
                key = key << char_bits | (ended ? 0 : rank[rest[k]]);
            }
            key <<= key_bits - key_chars * char_bits;
            work[i] = (std::uint64_t{g + 1} << (64 - group_bits)) | key << index_bits | i;
        }
        std::sort(work, work + count);
        // Names alike as far as the key goes, in byte order.
        const auto group_at = [&](std::uint64_t word) {
            return static_cast<std::size_t>(word >> (64 - group_bits));
        };
        for (std::size_t run = 0; run < count;) {
            std::size_t end = run + 1;
            while (end < count && work[end] >> index_bits == work[run] >> index_bits) ++end;
            if (end - run > 1 && group_at(work[run]) != 0) {
                const std::size_t common = groups[group_at(work[run]) - 1].common;
                std::sort(work + run, work + end, [&](std::uint64_t a, std::uint64_t b) {
                    const int c =
                        std::strcmp(name_at(a & index_mask) + common, name_at(b & index_mask) + common);
                    return c != 0 ? c < 0 : a < b;
                });
            }
            run = end;
        }

        // Each group in byte order of its names; each basis resumes after
        // the tail it gave last.
        for (std::size_t first = 0; first < count;) {
            const std::size_t g = group_at(work[first]);
            std::size_t last = first + 1;
            while (last < count && group_at(work[last]) == g) ++last;
            if (g != 0) {
                const Group &group = groups[g - 1];
                const std::uint32_t ext = bases[order[group.first]].ext;
                const Held *held_first = held_begin(held, ext);
                const Held *held_last = held_end(held, ext);
                if (group.last - group.first == 1) {
                    const std::uint64_t name = bases[order[group.first]].name;
                    std::uint32_t tail = 0;
                    for (std::size_t k = first; k < last; ++k) {
                        tail = next_tail(name, tail, held_first, held_last, nullptr, highest);
                        work[k] = std::uint64_t{tail} << 32 | (work[k] & index_mask);
                    }
                } else {
                    std::vector<std::uint32_t> given(group.last - group.first, 0);
                    CodeSet shared(last - first);
                    for (std::size_t k = first; k < last; ++k) {
                        const std::uint64_t index = work[k] & index_mask;
                        Analysis a;
                        analyse(name_at(index), a);
                        std::size_t lo = group.first, hi = group.last;
                        while (lo < hi) {
                            const std::size_t mid = lo + (hi - lo) / 2;
                            if (bases[order[mid]].name < a.name)
                                lo = mid + 1;
                            else
                                hi = mid;
                        }
                        std::uint32_t &tail = given[lo - group.first];
                        tail = next_tail(a.name, tail, held_first, held_last, &shared, highest);
                        work[k] = std::uint64_t{tail} << 32 | index;
                    }
                }
            }
            first = last;
        }
        // Back in index order: each word to the place its index names.
        for (std::size_t i = 0; i < count; ++i)
            while ((work[i] & 0xFFFFFFFFu) != i) std::swap(work[i], work[work[i] & 0xFFFFFFFFu]);
    }
    // The tails packed into the first half: each is written at or before the
    // word it is read from. With no name waiting, the second half is never
    // touched: every tail is 0.
    auto *tails = reinterpret_cast<unsigned char *>(work);
    if (pending == 0) {
        std::memset(tails, 0, 4 * count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto tail = static_cast<std::uint32_t>(work[i] >> 32);
        std::memcpy(tails + 4 * i, &tail, 4);
    }
}

// The tail of one name, from the names that can meet it only.
template <class NameAt>
std::uint32_t tail_of_one(const NameAt &name_at, std::size_t count, std::size_t index,
                          std::uint32_t highest) {
    Analysis target;
    analyse(name_at(index), target);
    if (target.own) {
        // It keeps its form unless a name spelled the same but for case comes first.
        const std::size_t length = std::strlen(target.form);
        bool lost = false;
        for (std::size_t j = 0; j < count && !lost; ++j) {
            if (j == index) continue;
            const std::size_t bytes_j = std::strlen(name_at(j));
            if (bytes_j < length || bytes_j > 3 * length) continue;
            Analysis other;
            analyse(name_at(j), other);
            lost = other.own && std::strcmp(other.form, target.form) == 0 &&
                   before(name_at, static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(index));
        }
        if (!lost) return 0;
    }
    // The names of its extension: any of them may share its class.
    struct Member {
        std::uint64_t name;
        std::uint32_t index;
        bool own;
    };
    std::vector<Member> members;
    std::vector<Held> held;
    for (std::size_t j = 0; j < count; ++j) {
        if (ext_of(name_at(j)) != target.ext) continue;
        Analysis a;
        analyse(name_at(j), a);
        members.push_back({a.name, static_cast<std::uint32_t>(j), a.own});
        Held h{};
        if (a.own && tailed_shape(a.form, h.ext, h.code)) held.push_back(h);
    }
    std::sort(held.begin(), held.end());
    // Own names are counted too: a class taken larger than it is still holds
    // every name that can meet the target.
    const std::size_t kept = 7 - class_level([&](std::size_t m) {
                                 std::size_t n = held.size();
                                 for (const Member &member : members)
                                     n += in_class(target.name, member.name, m) ? 1 : 0;
                                 return n;
                             });
    std::vector<Pending> pending;
    std::vector<std::uint64_t> claims;
    for (const Member &member : members) {
        if (!in_class(target.name, member.name, kept)) continue;
        if (!member.own) {
            pending.push_back({member.name, target.ext, member.index, 0});
        } else {
            Analysis a;
            analyse(name_at(member.index), a);
            claims.push_back(std::uint64_t{form_hash(a.form)} << 32 | member.index);
        }
    }
    settle_claims(name_at, claims, [&](std::uint32_t lost, const Analysis &a) {
        pending.push_back({a.name, a.ext, lost, 0});
    });
    sort_by_name(name_at, pending.data(), pending.data() + pending.size());
    return serve(pending.data(), pending.data() + pending.size(), held.data(), held.data() + held.size(),
                 nullptr, index, highest);
}

void write_alias(const char *host_name, std::uint32_t tail, char *alias) {
    if (tail == no_alias_tail) {
        alias[0] = '\0';
        return;
    }
    Analysis a;
    // With a tail only the basis counts, which the ASCII names that make
    // most folders give without the whole analysis.
    if (tail == 0 || !quick_basis(host_name, a.name, a.ext)) analyse(host_name, a);
    if (tail == 0) {
        std::memcpy(alias, a.form, short_name_size);
        return;
    }
    // The tail's digits, by hand: every alias with a tail is written so.
    char digits[16];
    std::size_t digit_length = 0;
    for (std::uint32_t rest = tail; rest != 0; rest /= 10)
        digits[digit_length++] = static_cast<char>('0' + rest % 10);
    std::reverse(digits, digits + digit_length);
    std::size_t length =
        std::min(packed_length(a.name, name_bytes), 7 - std::min<std::size_t>(digit_length, 7));
    for (std::size_t i = 0; i < length; ++i)
        alias[i] = static_cast<char>(a.name >> (8 * (name_bytes - 1 - i)));
    alias[length++] = '~';
    std::memcpy(alias + length, digits, digit_length);
    length += digit_length;
    const std::size_t ext_length = packed_length(a.ext, 3);
    if (ext_length != 0) {
        alias[length++] = '.';
        for (std::size_t i = 0; i < ext_length; ++i)
            alias[length++] = static_cast<char>(a.ext >> (8 * (2 - i)));
    }
    alias[length] = '\0';
}

}  // namespace

void assign_short_names(const char *const *names, std::size_t count, char (*aliases)[short_name_size]) {
    std::vector<std::uint64_t> work(count);
    tails_in([names](std::size_t i) { return names[i]; }, count, work.data(), max_tail);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t tail;
        std::memcpy(&tail, reinterpret_cast<const unsigned char *>(work.data()) + 4 * i, 4);
        write_alias(names[i], tail, aliases[i]);
    }
}

void short_name_tails(const char *text, const std::uint32_t *starts, std::size_t count, std::uint32_t *tails,
                      std::uint32_t highest) {
    std::vector<std::uint64_t> work(count);
    short_name_tails_in_place(text, starts, count, work.data(), highest);
    if (count != 0) std::memcpy(tails, work.data(), 4 * count);
}

void short_name_tails_in_place(const char *text, const std::uint32_t *starts, std::size_t count, void *work,
                               std::uint32_t highest) {
    tails_in([text, starts](std::size_t i) { return text + starts[i]; }, count,
             static_cast<std::uint64_t *>(work), std::min(highest, max_tail));
}

std::uint32_t short_name_tail(const char *text, const std::uint32_t *starts, std::size_t count,
                              std::size_t index, std::uint32_t highest) {
    return tail_of_one([text, starts](std::size_t i) { return text + starts[i]; }, count, index,
                       std::min(highest, max_tail));
}

void short_name_with_tail(const char *host_name, std::uint32_t tail, char alias[short_name_size]) {
    write_alias(host_name, tail, alias);
}

bool own_short_name(const char *host_name, char form[short_name_size]) {
    Analysis a;
    analyse(host_name, a);
    if (a.own) std::memcpy(form, a.form, short_name_size);
    return a.own;
}

std::size_t earlier_spellings(const char *host_name, char (*spellings)[spelling_size], std::size_t capacity) {
    // Each character's bytes, and those of its other case where it has one.
    struct Spelled {
        char bytes[4];
        std::size_t length;
        char other[4];
        std::size_t other_length;
        bool lower;
    };
    Spelled chars[short_name_size];
    std::size_t count = 0;
    for (const unsigned char *p = bytes(host_name); *p != 0;) {
        if (count == short_name_size - 1) return capacity + 1;
        const unsigned char *start = p;
        const unsigned char c = next_cp437_char(p);
        Spelled &s = chars[count++];
        s.length = static_cast<std::size_t>(p - start);
        if (s.length > sizeof s.bytes) return capacity + 1;
        std::memcpy(s.bytes, start, s.length);
        s.lower = upper_case_cp437_char(c) != c;
        unsigned other = s.lower ? upper_case_cp437_char(c) : 0;
        for (unsigned b = 1; b < 256 && other == 0; ++b)
            if (b != c && upper_case_cp437_char(static_cast<unsigned char>(b)) == c) other = b;
        s.other_length =
            other == 0 ? 0 : encode_utf8(cp437_to_unicode(static_cast<std::uint8_t>(other)), s.other);
    }
    // Upper case comes first in byte order (A before a, É before é): a
    // spelling is earlier when its first difference is a capital in place
    // of a small letter of the name.
    std::size_t total = 0;
    std::size_t free_after[short_name_size] = {};
    for (std::size_t i = count; i-- > 0;) {
        free_after[i] = i + 1 < count ? free_after[i + 1] + (chars[i + 1].other_length != 0 ? 1 : 0) : 0;
        if (chars[i].lower && chars[i].other_length != 0) {
            if (free_after[i] >= 20) return capacity + 1;
            total += std::size_t{1} << free_after[i];
        }
    }
    if (total > capacity) return capacity + 1;
    std::size_t written = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!chars[i].lower || chars[i].other_length == 0) continue;
        for (std::size_t choice = 0; choice < (std::size_t{1} << free_after[i]); ++choice) {
            char *out = spellings[written++];
            std::size_t length = 0;
            std::size_t bit = 0;
            for (std::size_t j = 0; j < count; ++j) {
                bool other = j == i;
                if (j > i && chars[j].other_length != 0) other = ((choice >> bit++) & 1) != 0;
                const char *from = other ? chars[j].other : chars[j].bytes;
                const std::size_t n = other ? chars[j].other_length : chars[j].length;
                std::memcpy(out + length, from, n);
                length += n;
            }
            out[length] = '\0';
        }
    }
    return written;
}

}  // namespace zivo
