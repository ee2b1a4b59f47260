#include "codecs.h"
#include "rasterimage.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

namespace imprimo::codecs {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

// Blocks freed while a KeepImageMemory lives: a few photos' worth at most.
constexpr std::size_t kMaxKeptBlocks = 8;
constexpr std::size_t kMaxKeptBytes = std::size_t(1) << 30;

struct KeptMemory {
    std::mutex lock;
    int keepers = 0;
    std::size_t bytes = 0;
    std::vector<std::pair<uchar*, std::size_t>> blocks;
};

KeptMemory& Kept()
{
    static KeptMemory* kept = new KeptMemory;  // never destroyed: freed blocks may come after exit begins
    return *kept;
}

// The smallest kept block of at least `length` bytes and at most a quarter
// more, taken out of the list; null when none fits.
uchar* TakeKept(std::size_t length, std::size_t* got)
{
    KeptMemory& kept = Kept();
    std::lock_guard guard(kept.lock);
    std::size_t best = kept.blocks.size();
    for (std::size_t i = 0; i < kept.blocks.size(); ++i) {
        const std::size_t n = kept.blocks[i].second;
        if (n >= length && n - length <= length / 4 && (best == kept.blocks.size() || n < kept.blocks[best].second))
            best = i;
    }
    if (best == kept.blocks.size())
        return nullptr;
    uchar* block = kept.blocks[best].first;
    *got = kept.blocks[best].second;
    kept.bytes -= *got;
    kept.blocks.erase(kept.blocks.begin() + static_cast<std::ptrdiff_t>(best));
    return block;
}

bool Keep(uchar* block, std::size_t length)
{
    KeptMemory& kept = Kept();
    std::lock_guard guard(kept.lock);
    if (kept.keepers == 0 || kept.blocks.size() >= kMaxKeptBlocks || kept.bytes + length > kMaxKeptBytes)
        return false;
    try {
        kept.blocks.emplace_back(block, length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    kept.bytes += length;
    return true;
}

struct Mapping {
    uchar* start = nullptr;
    std::size_t length = 0;
    PageFiller filler;
};

void Unmap(void* info)
{
    auto* mapping = static_cast<Mapping*>(info);
    mapping->filler.Stop();
    FreeLarge(mapping->start, mapping->length);
    delete mapping;
}

}  // namespace

uchar* AllocateLarge(std::size_t bytes, std::size_t* length, bool anyContents, bool* reused)
{
    if (reused)
        *reused = false;
    if (bytes < 4 * kHugePage) {
        *length = 0;
        return static_cast<uchar*>(std::malloc(bytes ? bytes : 1));
    }
    // Each 4 KiB page of new memory costs a fault when first written; on a
    // virtual machine that was most of the time of decoding a photo. Memory
    // aligned to 2 MiB and advised as huge pages faults 512 times less.
    *length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    if (anyContents) {
        if (uchar* block = TakeKept(*length, length)) {
            if (reused)
                *reused = true;
            return block;
        }
    }
    void* raw = ::mmap(nullptr, *length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = (base + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
    const std::uintptr_t end = base + *length + kHugePage;
    if (start > base)
        ::munmap(raw, start - base);
    if (start + *length < end)
        ::munmap(reinterpret_cast<void*>(start + *length), end - start - *length);
    ::madvise(reinterpret_cast<void*>(start), *length, MADV_HUGEPAGE);  // a hint: the pages may stay small
    return reinterpret_cast<uchar*>(start);
}

void FreeLarge(uchar* block, std::size_t length)
{
    if (length == 0)
        std::free(block);
    else if (block && !Keep(block, length))
        ::munmap(block, length);
}

const uchar* ReleasePages(const uchar* begin, const uchar* end)
{
    constexpr std::uintptr_t kPage = 4096;
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) & ~(kPage - 1);
    if (first >= last || ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0)
        return begin;
    return reinterpret_cast<const uchar*>(last);
}

void PageFiller::Start(std::vector<std::pair<uchar*, std::size_t>> blocks)
{
    try {
        m_thread = std::thread([this, blocks = std::move(blocks)] {
            for (std::size_t at = 0; !m_stop.load(std::memory_order_relaxed); at += kHugePage) {
                bool more = false;
                for (const auto& [block, length] : blocks) {
                    if (at >= length)
                        continue;
                    more = true;
                    // Faults the pages in as a write would, leaving the bytes
                    // as they are; an older kernel refuses and the writer
                    // faults them itself.
                    if (::madvise(block + at, std::min(kHugePage, length - at), MADV_POPULATE_WRITE) != 0)
                        return;
                }
                if (!more)
                    return;
            }
        });
    } catch (const std::system_error&) {
        // No thread to spare: the writer faults the pages itself.
    } catch (const std::bad_alloc&) {
    }
}

void PageFiller::Stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

bool FitsDecodeLimit(qint64 width, qint64 height, qint64 bytesPerPixel, QString* error)
{
    if (width <= 0 || height <= 0) {
        *error = QStringLiteral("the image has no pixels");
        return false;
    }
    if (width > kMaxDecodedBytes || height > kMaxDecodedBytes || width * height > kMaxDecodedBytes / bytesPerPixel) {
        *error = QStringLiteral("image too large (%1 x %2 pixels)").arg(width).arg(height);
        return false;
    }
    return true;
}

QImage NewImage(int width, int height, QImage::Format format)
{
    if (width <= 0 || height <= 0)
        return QImage();
    // Qt's own row length (32-bit aligned) for the format's depth: 16-bit
    // formats need eight bytes a pixel.
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    if (depth <= 0)
        return QImage();
    const qsizetype bytesPerLine = (qsizetype(width) * depth + 31) / 32 * 4;
    const std::size_t bytes = std::size_t(bytesPerLine) * std::size_t(height);
    if (bytes < 4 * kHugePage)
        return QImage(width, height, format);
    auto* mapping = new Mapping;
    bool reused = false;
    mapping->start = AllocateLarge(bytes, &mapping->length, true, &reused);
    if (!mapping->start) {
        delete mapping;
        return QImage();
    }
    if (mapping->length != 0 && !reused) {
        try {
            mapping->filler.Start({{mapping->start, mapping->length}});
        } catch (const std::bad_alloc&) {
            // the writer faults the pages itself
        }
    }
    QImage image(mapping->start, width, height, bytesPerLine, format, Unmap, mapping);
    if (image.isNull())
        Unmap(mapping);
    return image;
}

}  // namespace imprimo::codecs

namespace imprimo {

KeepImageMemory::KeepImageMemory()
{
    codecs::KeptMemory& kept = codecs::Kept();
    std::lock_guard guard(kept.lock);
    ++kept.keepers;
}

KeepImageMemory::~KeepImageMemory()
{
    std::vector<std::pair<uchar*, std::size_t>> blocks;
    {
        codecs::KeptMemory& kept = codecs::Kept();
        std::lock_guard guard(kept.lock);
        if (--kept.keepers == 0) {
            blocks.swap(kept.blocks);
            kept.bytes = 0;
        }
    }
    for (const auto& [block, length] : blocks)
        ::munmap(block, length);
}

}  // namespace imprimo
