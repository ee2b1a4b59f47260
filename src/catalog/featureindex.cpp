#include "featureindex.h"

#include "fingerprint.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

namespace imprimo::catalog {

namespace {

// LSH: 6 tables of 28-bit keys, probing the keys 1 bit away too. Two
// descriptors 20 bits apart (a spot seen again after recompression) share a
// probed bucket in at least one table 9 times in 10; 40 bits apart (after a
// turn or a strong resize) 1 time in 4, which still leaves a copy dozens of
// votes. Shorter keys find more but read far more descriptors per lookup.
constexpr unsigned kTables = 6;
constexpr unsigned kKeyBits = 28;
// The directory over the keys' high bits has a quarter to half as many runs
// as there are descriptors.
constexpr int kDirectorySlack = 2;
constexpr int kNeighbours = 3;
// ORB descriptors of the same spot in two copies are mostly within 64 of
// 256 bits; unrelated ones average 128.
constexpr int kMaxDistance = 64;
constexpr unsigned kRadixBits = 10;
// Descriptors asked for from memory this far ahead of their comparison.
constexpr size_t kPrefetch = 8;

int Distance(const std::uint8_t* a, const std::uint8_t* b)
{
    int d = 0;
    for (int i = 0; i < kFeatureBytes; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        d += std::popcount(x ^ y);
    }
    return d;
}

// The bits of each table's key: consecutive runs of ORB's tests (bit i of
// a descriptor is bit i % 8 of its byte i / 8), which come ordered by how
// little they correlate with those before them: keys of bits drawn at
// random crowd the descriptors into far fewer buckets.
std::uint32_t Key(const std::uint8_t* descriptor, unsigned firstBit)
{
    std::uint64_t word = 0;
    for (unsigned i = 0; i < 8; ++i)
        word |= std::uint64_t(descriptor[firstBit / 8 + i]) << (8 * i);
    return static_cast<std::uint32_t>((word >> (firstBit % 8)) & ((std::uint64_t(1) << kKeyBits) - 1));
}
static_assert((kTables - 1) * kKeyBits / 8 + 8 <= kFeatureBytes && kKeyBits + 7 <= 64, "keys lie within a descriptor");

// The keys a lookup probes: its own and those 1 bit away.
std::vector<std::uint32_t> ProbeMasks(unsigned keyBits)
{
    std::vector<std::uint32_t> m = {0};
    for (unsigned i = 0; i < keyBits; ++i)
        m.push_back(1u << i);
    return m;
}

}  // namespace

// The nearest descriptors found for one query, nearest first; each is
// offered once.
struct FeatureIndex::Nearest {
    std::array<std::uint32_t, kNeighbours> ids{};
    std::array<int, kNeighbours> distances{};
    int count = 0;

    void Offer(std::uint32_t id, int distance)
    {
        if (distance > kMaxDistance || (count == kNeighbours && distance >= distances[kNeighbours - 1]))
            return;
        int at = std::min(count, kNeighbours - 1);
        while (at > 0 && distances[static_cast<size_t>(at - 1)] > distance) {
            ids[static_cast<size_t>(at)] = ids[static_cast<size_t>(at - 1)];
            distances[static_cast<size_t>(at)] = distances[static_cast<size_t>(at - 1)];
            --at;
        }
        ids[static_cast<size_t>(at)] = id;
        distances[static_cast<size_t>(at)] = distance;
        count = std::min(count + 1, kNeighbours);
    }
};

void FeatureIndex::Build(std::vector<std::uint8_t> descriptors, std::vector<std::uint32_t> starts)
{
    m_descriptors = std::move(descriptors);
    m_starts = std::move(starts);
    // Read row by row, they may have grown to twice their size.
    m_descriptors.shrink_to_fit();
    m_starts.shrink_to_fit();
    m_directories.clear();
    m_ids.clear();
    m_lows.clear();
    const std::uint32_t n = static_cast<std::uint32_t>(Size());
    if (n == 0)
        return;
    // The directory a quarter to half as long as the descriptors are many,
    // and at most 16 key bits left for the entries to hold.
    m_directoryBits = static_cast<unsigned>(std::clamp<int>(static_cast<int>(std::bit_width(n)) - kDirectorySlack,
        static_cast<int>(kKeyBits) - 16, static_cast<int>(kKeyBits)));
    m_masks = ProbeMasks(kKeyBits);
    const unsigned lowBits = kKeyBits - m_directoryBits;
    const std::uint32_t lowMask = (1u << lowBits) - 1;
    m_directories.resize(kTables);
    m_ids.resize(kTables);
    m_lows.resize(kTables);
    // Entries sorted by key, (key, descriptor) pairs in radix passes of
    // at most 10 bits: each pass scatters into few enough places to stay
    // in the cache. The tables on all cores.
    const auto build = [&](size_t t) {
        std::vector<std::uint64_t> entries(n), sorted(n);
        for (std::uint32_t i = 0; i < n; ++i)
            entries[i] = std::uint64_t(Key(m_descriptors.data() + std::size_t(i) * kFeatureBytes,
                             static_cast<unsigned>(t) * kKeyBits)) << 32 | i;
        for (unsigned shift = 0; shift < kKeyBits; shift += kRadixBits) {
            const unsigned bits = std::min(kRadixBits, kKeyBits - shift);
            const std::uint64_t mask = (std::uint64_t(1) << bits) - 1;
            std::vector<std::uint32_t> place((std::size_t(1) << bits) + 1, 0);
            for (const std::uint64_t e : entries)
                ++place[((e >> (32 + shift)) & mask) + 1];
            for (std::size_t k = 1; k < place.size(); ++k)
                place[k] += place[k - 1];
            for (const std::uint64_t e : entries)
                sorted[place[(e >> (32 + shift)) & mask]++] = e;
            entries.swap(sorted);
        }
        sorted = {};
        std::vector<std::uint32_t> directory((std::size_t(1) << m_directoryBits) + 1, 0);
        std::vector<std::uint32_t> ids(n);
        std::vector<std::uint16_t> lows(n);
        for (std::uint32_t k = 0; k < n; ++k) {
            const auto key = static_cast<std::uint32_t>(entries[k] >> 32);
            ++directory[(key >> lowBits) + 1];
            ids[k] = static_cast<std::uint32_t>(entries[k]);
            lows[k] = static_cast<std::uint16_t>(key & lowMask);
        }
        for (std::size_t k = 1; k < directory.size(); ++k)
            directory[k] += directory[k - 1];
        m_directories[t] = std::move(directory);
        m_ids[t] = std::move(ids);
        m_lows[t] = std::move(lows);
    };
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    const auto worker = [&] {
        try {
            for (size_t t; (t = next++) < kTables;)
                build(t);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureMutex);
            failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads(std::min<size_t>(kTables, std::max(1u, std::thread::hardware_concurrency())) - 1);
    for (std::thread& thread : threads)
        thread = std::thread(worker);
    worker();
    for (std::thread& thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

int FeatureIndex::OwnerOf(std::uint32_t descriptor) const
{
    return static_cast<int>(std::upper_bound(m_starts.begin(), m_starts.end(), descriptor) - m_starts.begin()) - 1;
}

void FeatureIndex::Cast(const Nearest& nearest, std::unordered_map<int, int>* votes) const
{
    std::array<int, kNeighbours> seen{};
    for (int j = 0; j < nearest.count; ++j) {
        const int owner = OwnerOf(nearest.ids[static_cast<size_t>(j)]);
        if (std::find(seen.begin(), seen.begin() + j, owner) != seen.begin() + j)
            continue;
        seen[static_cast<size_t>(j)] = owner;
        ++(*votes)[owner];
    }
}

void FeatureIndex::Vote(const std::uint8_t* query, int count, std::unordered_map<int, int>* votes) const
{
    if (Size() == 0)
        return;
    const std::vector<std::uint32_t>& masks = m_masks;
    const unsigned lowBits = kKeyBits - m_directoryBits;
    const std::uint32_t lowMask = (1u << lowBits) - 1;
    std::vector<std::uint32_t> found;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* q = query + std::size_t(i) * kFeatureBytes;
        // The descriptors in the probed buckets, each once (a near one is
        // in several tables' buckets): reading them is what costs.
        found.clear();
        for (unsigned t = 0; t < kTables; ++t) {
            const std::uint32_t key = Key(q, t * kKeyBits);
            const std::vector<std::uint32_t>& directory = m_directories[t];
            const std::uint32_t* ids = m_ids[t].data();
            const std::uint16_t* lows = m_lows[t].data();
            for (const std::uint32_t mask : masks) {
                const std::uint32_t probe = key ^ mask;
                const std::uint32_t run = probe >> lowBits;
                const auto low = static_cast<std::uint16_t>(probe & lowMask);
                const std::uint16_t* end = lows + directory[run + 1];
                for (const std::uint16_t* k = std::lower_bound(lows + directory[run], end, low); k < end && *k == low; ++k)
                    found.push_back(ids[k - lows]);
            }
        }
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        Nearest nearest;
        for (size_t j = 0; j < found.size(); ++j) {
            if (j + kPrefetch < found.size())
                __builtin_prefetch(m_descriptors.data() + std::size_t(found[j + kPrefetch]) * kFeatureBytes);
            nearest.Offer(found[j], Distance(q, m_descriptors.data() + std::size_t(found[j]) * kFeatureBytes));
        }
        Cast(nearest, votes);
    }
}

void FeatureIndex::VoteExhaustively(const std::uint8_t* query, int count, std::unordered_map<int, int>* votes) const
{
    const std::uint32_t n = static_cast<std::uint32_t>(Size());
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* q = query + std::size_t(i) * kFeatureBytes;
        Nearest nearest;
        for (std::uint32_t id = 0; id < n; ++id)
            nearest.Offer(id, Distance(q, m_descriptors.data() + std::size_t(id) * kFeatureBytes));
        Cast(nearest, votes);
    }
}

std::size_t FeatureIndex::MemoryBytes() const
{
    std::size_t bytes = m_descriptors.capacity() + m_starts.capacity() * sizeof(std::uint32_t);
    for (size_t t = 0; t < m_directories.size(); ++t)
        bytes += (m_directories[t].capacity() + m_ids[t].capacity()) * sizeof(std::uint32_t)
            + m_lows[t].capacity() * sizeof(std::uint16_t);
    return bytes;
}

}  // namespace imprimo::catalog
