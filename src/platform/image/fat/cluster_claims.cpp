// The record of the clusters that the chains of a volume's folder entries
// claim: walked once from the root, then kept up to date with zivo's own
// writes, so that a damaged volume never gets a cluster freed that another
// chain still holds, nor one taken that a chain claims.
#include "platform/image/fat/volume.h"

namespace zivo::fat {

namespace {

constexpr std::uint8_t attribute_directory = 0x10;

}  // namespace

// Claims the chain from first, up to the first cluster already claimed: two
// chains that meet share every cluster after that, so the one where they
// meet is kept as shared, and so is the cluster where a chain loops. true
// when its first cluster was not claimed before.
bool Volume::claim_chain(std::uint32_t first) {
    if (!valid_cluster(first)) return false;
    if (claimed_.test_and_set(first)) {
        shared_.insert(first);
        return false;
    }
    // Each turn claims one more cluster: the walk ends.
    for (std::uint32_t cluster = first;;) {
        std::uint32_t value = 0;
        if (link(cluster, &value) != Result::ok) break;
        if (classify(value, geometry_.type, geometry_.cluster_count) != Link::next) break;
        if (claimed_.test_and_set(value)) {
            shared_.insert(value);
            break;
        }
        cluster = value;
    }
    return true;
}

Result Volume::know_claims() {
    if (claims_known_) return Result::ok;
    claimed_.clear();
    shared_.clear();
    const bool fat32 = geometry_.type == FatType::fat32;
    // A folder is read once, where its first cluster is first claimed: a
    // folder that holds its own ancestor is not walked for ever.
    std::vector<std::uint32_t> folders;
    if (fat32) {
        if (claim_chain(geometry_.root_cluster)) folders.push_back(geometry_.root_cluster);
    } else {
        folders.push_back(0);
    }
    while (!folders.empty()) {
        const std::uint32_t folder = folders.back();
        folders.pop_back();
        SlotCursor slots(*this, folder);
        for (const std::uint8_t *raw = nullptr; slots.next(&raw) == SlotCursor::Step::slot;) {
            ShortEntry entry{};
            const EntryKind kind = read_entry(raw, fat32, &entry);
            if (kind == EntryKind::end) break;
            // "." and ".." name this folder and its parent, claimed already.
            if (kind != EntryKind::file || raw[0] == '.' || entry.first_cluster == 0) continue;
            if (claim_chain(entry.first_cluster) && (entry.attribute & attribute_directory) != 0)
                folders.push_back(entry.first_cluster);
        }
    }
    claims_known_ = true;
    return Result::ok;
}

Result Volume::check_chain(std::uint32_t first) {
    if (!writing_) return Result::read_only;
    if (first == 0) return Result::ok;
    if (!valid_cluster(first)) return Result::cross_linked;
    // A chain the record does not know (another program wrote it since the
    // walk), or a FAT found changed while the chain is walked, is looked at
    // again after walking the volume afresh.
    for (int walk = 0;; ++walk) {
        if (const Result r = know_claims(); r != Result::ok) return r;
        bool unknown = false;
        Result verdict = Result::ok;
        // A loop the record does not know is met again at the cluster kept
        // behind, which moves on at every power of two (Brent's way): no
        // memory, and no more than a few times the chain's length in steps.
        std::uint32_t behind = first;
        std::uint64_t power = 1;
        std::uint64_t steps = 0;
        for (std::uint32_t cluster = first;;) {
            if (shared_.count(cluster) != 0) {
                verdict = Result::cross_linked;
                break;
            }
            unknown = unknown || !claimed_.test(cluster);
            std::uint32_t value = 0;
            if (const Result r = link(cluster, &value); r != Result::ok) return r;
            const Link kind = classify(value, geometry_.type, geometry_.cluster_count);
            if (kind == Link::reserved || (kind == Link::next && value == behind)) {
                verdict = Result::cross_linked;
                break;
            }
            if (kind != Link::next) break;
            cluster = value;
            if (++steps == power) {
                behind = cluster;
                power *= 2;
                steps = 0;
            }
        }
        const bool stale = !claims_known_ || (verdict == Result::ok && unknown);
        if (!stale || walk == 1) return verdict;
        claims_known_ = false;
    }
}

std::size_t Volume::claims_bytes_held() const {
    return claimed_.bytes() + shared_.size() * sizeof(std::uint32_t) * 4 +
           window_sums_.capacity() * sizeof(std::uint64_t);
}

}  // namespace zivo::fat
