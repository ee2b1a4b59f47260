// The catalog's local descriptors in memory, found again by locality-
// sensitive hashing of their bits: a lookup reaches a few buckets per
// descriptor, not every original. Built on open; nothing of it is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace imprimo::catalog {

class FeatureIndex {
public:
    // descriptors: count x kFeatureBytes, those of original o at
    // [starts[o], starts[o + 1]); starts ends with count.
    void Build(std::vector<std::uint8_t> descriptors, std::vector<std::uint32_t> starts);
    // Each query descriptor votes once for every owner among its nearest
    // neighbours that lie within a distance two descriptors of the same
    // spot keep through resizing and recompression.
    void Vote(const std::uint8_t* query, int count, std::unordered_map<int, int>* votes) const;
    // The same by comparing with every descriptor: what Vote approximates.
    void VoteExhaustively(const std::uint8_t* query, int count, std::unordered_map<int, int>* votes) const;
    // The bytes the descriptors and the hash tables take.
    std::size_t MemoryBytes() const;
    std::size_t Size() const { return m_starts.empty() ? 0 : m_starts.back(); }

private:
    struct Nearest;
    void Cast(const Nearest& nearest, std::unordered_map<int, int>* votes) const;
    int OwnerOf(std::uint32_t descriptor) const;

    // Per table: the entries, sorted by key, as descriptor numbers and the
    // key's low bits; and where the run of each value of the key's high
    // bits begins (one more than values).
    std::vector<std::vector<std::uint32_t>> m_directories;
    std::vector<std::vector<std::uint32_t>> m_ids;
    std::vector<std::vector<std::uint16_t>> m_lows;
    unsigned m_directoryBits = 0;
    std::vector<std::uint32_t> m_masks;  // the probes: keys changed in these bits
    std::vector<std::uint8_t> m_descriptors;
    std::vector<std::uint32_t> m_starts;
};

}  // namespace imprimo::catalog
