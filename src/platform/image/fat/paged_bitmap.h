// Inside the platform only: one bit per cluster of a volume, in pages of
// 4 KiB made only where a bit is set, so that a record of the few clusters
// a fresh volume of 268 million uses costs a page or two and not 32 MiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zivo::fat {

class PagedBitmap {
public:
    static constexpr std::size_t page_bytes = 4096;
    static constexpr std::uint32_t page_bits = page_bytes * 8;

    bool test(std::uint32_t bit) const {
        const std::size_t page = bit / page_bits;
        if (page >= pages_.size() || pages_[page] == nullptr) return false;
        return (pages_[page][bit % page_bits / 64] >> (bit % 64) & 1) != 0;
    }

    // Sets the bit; true when it was set already.
    bool test_and_set(std::uint32_t bit) {
        const std::size_t page = bit / page_bits;
        if (page >= pages_.size()) pages_.resize(page + 1);
        if (pages_[page] == nullptr) {
            pages_[page] = std::make_unique<std::uint64_t[]>(page_bits / 64);
            ++pages_made_;
        }
        std::uint64_t &word = pages_[page][bit % page_bits / 64];
        const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
        const bool was = (word & mask) != 0;
        word |= mask;
        return was;
    }

    void set(std::uint32_t bit) { test_and_set(bit); }

    // Clears the bit; a page stays once made.
    void reset(std::uint32_t bit) {
        const std::size_t page = bit / page_bits;
        if (page < pages_.size() && pages_[page] != nullptr)
            pages_[page][bit % page_bits / 64] &= ~(std::uint64_t{1} << (bit % 64));
    }

    void clear() {
        std::vector<std::unique_ptr<std::uint64_t[]>>().swap(pages_);
        pages_made_ = 0;
    }

    // The memory it holds: its pages and the table of them.
    std::size_t bytes() const {
        return pages_made_ * page_bytes + pages_.capacity() * sizeof(std::unique_ptr<std::uint64_t[]>);
    }

private:
    std::vector<std::unique_ptr<std::uint64_t[]>> pages_;
    std::size_t pages_made_ = 0;
};

}  // namespace zivo::fat
