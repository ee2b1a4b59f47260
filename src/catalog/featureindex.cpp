#include "featureindex.h"

#include "fingerprint.h"

#include <opencv2/core.hpp>
#include <opencv2/flann.hpp>

#include <algorithm>

namespace imprimo::catalog {

namespace {

// LSH: 6 tables of 20-bit keys, probing keys up to 2 bits away. A pair of
// descriptors 40 bits apart (a spot seen again after a resize) shares a
// probed bucket in at least one table 19 times in 20.
constexpr unsigned kTables = 6;
constexpr unsigned kKeyBits = 20;
constexpr unsigned kProbeLevel = 2;
constexpr int kNeighbours = 3;
// ORB descriptors of the same spot in two copies are mostly within 64 of
// 256 bits; unrelated ones average 128.
constexpr int kMaxDistance = 64;

}  // namespace

struct FeatureIndex::Impl {
    std::vector<std::uint8_t> descriptors;
    std::vector<int> owners;
    cv::Mat matrix;  // over descriptors; the index reads it
    std::unique_ptr<cv::flann::Index> index;
};

FeatureIndex::FeatureIndex() : m_impl(std::make_unique<Impl>()) {}
FeatureIndex::~FeatureIndex() = default;

void FeatureIndex::Build(std::vector<std::uint8_t> descriptors, std::vector<int> owners)
{
    m_impl->descriptors = std::move(descriptors);
    m_impl->owners = std::move(owners);
    m_impl->index.reset();
    const int rows = static_cast<int>(m_impl->owners.size());
    if (rows == 0)
        return;
    m_impl->matrix = cv::Mat(rows, kFeatureBytes, CV_8U, m_impl->descriptors.data());
    m_impl->index = std::make_unique<cv::flann::Index>(m_impl->matrix,
        cv::flann::LshIndexParams(kTables, kKeyBits, kProbeLevel), cvflann::FLANN_DIST_HAMMING);
}

void FeatureIndex::Vote(const std::uint8_t* query, int count, std::unordered_map<int, int>* votes) const
{
    if (!m_impl->index || count <= 0)
        return;
    const cv::Mat q(count, kFeatureBytes, CV_8U, const_cast<std::uint8_t*>(query));
    cv::Mat indices, distances;
    const int k = std::min<int>(kNeighbours, static_cast<int>(m_impl->owners.size()));
    m_impl->index->knnSearch(q, indices, distances, k, cv::flann::SearchParams());
    for (int i = 0; i < count; ++i) {
        int seen[kNeighbours] = {-1, -1, -1};
        for (int j = 0; j < k; ++j) {
            const int row = indices.at<int>(i, j);
            if (row < 0 || row >= static_cast<int>(m_impl->owners.size()))
                continue;
            if (distances.type() == CV_32S ? distances.at<int>(i, j) > kMaxDistance
                                           : distances.at<float>(i, j) > kMaxDistance)
                continue;
            const int owner = m_impl->owners[static_cast<size_t>(row)];
            if (std::find(seen, seen + j, owner) != seen + j)
                continue;
            seen[j] = owner;
            ++(*votes)[owner];
        }
    }
}

std::size_t FeatureIndex::Size() const
{
    return m_impl->owners.size();
}

std::size_t FeatureIndex::MemoryBytes() const
{
    // Each table keeps one 4-byte entry per descriptor and, with keys this
    // long, an array of 2^20 bucket vectors.
    const std::size_t n = m_impl->owners.size();
    if (n == 0)
        return 0;
    return n * (kFeatureBytes + sizeof(int)) + kTables * (n * sizeof(unsigned) + (std::size_t(1) << kKeyBits) * 24);
}

}  // namespace imprimo::catalog
