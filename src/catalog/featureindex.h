// The catalog's local descriptors in memory, searched with OpenCV's FLANN
// LSH index for binary descriptors: a lookup reaches a few buckets per
// descriptor, not every original.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace imprimo::catalog {

class FeatureIndex {
public:
    FeatureIndex();
    ~FeatureIndex();
    FeatureIndex(const FeatureIndex&) = delete;
    FeatureIndex& operator=(const FeatureIndex&) = delete;

    // descriptors: count x kFeatureBytes; owners[i]: who descriptor i belongs to.
    void Build(std::vector<std::uint8_t> descriptors, std::vector<int> owners);
    // Each query descriptor votes once for every owner among its nearest
    // neighbours that lie within a distance two descriptors of the same
    // spot keep through resizing and recompression.
    void Vote(const std::uint8_t* query, int count, std::unordered_map<int, int>* votes) const;
    // The bytes the descriptors and the hash tables take.
    std::size_t MemoryBytes() const;
    std::size_t Size() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace imprimo::catalog
