// The aliases as zivo made them before tails were found through a hash of
// the bases, kept as the reference that the fast code must agree with (see
// aliases_property_test.cpp). It is the old src/platform/host/aliases.cpp
// with its namespace renamed, the functions a test does not need left out,
// and the highest tail a setting, so that a small directory can reach it;
// past it the old code hands the last candidate out again.
#include "reference_aliases.h"

#include "platform/short_names.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/code_page.h"

namespace zivo::reference {
namespace {

// Tails run up to ~9999999, the longest that fits the 8-character name
// field, unless a test sets a lower end.
unsigned long max_tail = 9999999;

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
// it gave; past max_tail the last candidate is given again.
std::uint32_t next_tail(std::uint64_t name, std::uint32_t last, const Held *held_first, const Held *held_last,
                        CodeSet *shared) {
    if (last == max_tail) return last;
    for (std::uint32_t tail = last + 1;; ++tail) {
        const std::uint64_t code = candidate(name, tail);
        const bool shareable = shared != nullptr && tail >= 10;
        if (!is_held(held_first, held_last, code) && (!shareable || !shared->contains(code))) {
            if (shareable) shared->insert(code);
            return tail;
        }
        if (tail == max_tail) return tail;
    }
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
                    std::uint32_t *tails, std::size_t stop) {
    bool one_basis = true;
    for (const Pending *p = first; p != last; ++p) one_basis = one_basis && p->name == first->name;
    if (one_basis) {
        std::uint32_t tail = 0;
        for (const Pending *p = first; p != last; ++p) {
            tail = next_tail(p->name, tail, held_first, held_last, nullptr);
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
        tail = next_tail(p->name, tail, held_first, held_last, &shared);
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

template <class NameAt>
void tails_of_all(const NameAt &name_at, std::size_t count, std::uint32_t *tails) {
    std::vector<Pending> pending;
    std::vector<std::uint64_t> claims;
    std::vector<Held> held;
    pending.reserve(count);
    claims.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Analysis a;
        analyse(name_at(i), a);
        tails[i] = 0;
        const auto index = static_cast<std::uint32_t>(i);
        if (!a.own) {
            pending.push_back({a.name, a.ext, index, 0});
            continue;
        }
        claims.push_back(std::uint64_t{form_hash(a.form)} << 32 | index);
        Held h{};
        if (tailed_shape(a.form, h.ext, h.code)) held.push_back(h);
    }
    settle_claims(name_at, claims, [&](std::uint32_t index, const Analysis &a) {
        pending.push_back({a.name, a.ext, index, 0});
    });
    std::vector<std::uint64_t>().swap(claims);
    std::sort(held.begin(), held.end());

    // By extension and basis, and by host name within a basis.
    // By extension and basis; by host name once the groups are known.
    const auto by_basis = [](const Pending &a, const Pending &b) {
        return a.ext != b.ext ? a.ext < b.ext : a.name < b.name;
    };
    // Often they are in order already: a directory of one family of names.
    if (!std::is_sorted(pending.begin(), pending.end(), by_basis))
        std::sort(pending.begin(), pending.end(), by_basis);
    // The bases, each with where its names start.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < pending.size(); ++i)
        if (i == 0 || pending[i].ext != pending[i - 1].ext || pending[i].name != pending[i - 1].name)
            starts.push_back(i);
    const std::size_t bases = starts.size();
    starts.push_back(pending.size());

    // Each basis's class as a range of bases; classes are nested or apart,
    // so the outermost ones split the bases into groups served apart.
    struct Range {
        std::size_t first, last;
    };
    const auto base_name = [&](std::size_t k) { return pending[starts[k]].name; };
    std::vector<Range> groups;
    for (std::size_t ext_first = 0; ext_first < bases;) {
        const std::uint32_t ext = pending[starts[ext_first]].ext;
        std::size_t ext_last = ext_first + 1;
        while (ext_last < bases && pending[starts[ext_last]].ext == ext) ++ext_last;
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
                return starts[r.last] - starts[r.first] + held_count;
            });
            Range r = range_of(7 - level);
            while (!groups.empty() && groups.back().last > r.first) {
                r.first = std::min(r.first, groups.back().first);
                r.last = std::max(r.last, groups.back().last);
                groups.pop_back();
            }
            groups.push_back(r);
        }
        ext_first = ext_last;
    }
    for (const Range &g : groups) {
        Pending *first = pending.data() + starts[g.first];
        Pending *last = pending.data() + starts[g.last];
        sort_by_name(name_at, first, last);
        serve(first, last, held_begin(held, first->ext), held_end(held, first->ext), tails, count);
    }
}

// The tail of one name, from the names that can meet it only.
template <class NameAt>
std::uint32_t tail_of_one(const NameAt &name_at, std::size_t count, std::size_t index) {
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
                 nullptr, index);
}

}  // namespace

void short_name_tails(const char *text, const std::uint32_t *starts, std::size_t count, std::uint32_t *tails,
                      std::uint32_t highest) {
    max_tail = highest;
    tails_of_all([text, starts](std::size_t i) { return text + starts[i]; }, count, tails);
}

std::uint32_t short_name_tail(const char *text, const std::uint32_t *starts, std::size_t count,
                              std::size_t index, std::uint32_t highest) {
    max_tail = highest;
    return tail_of_one([text, starts](std::size_t i) { return text + starts[i]; }, count, index);
}

}  // namespace zivo::reference
