#include "codecs.h"

#include <cstdlib>

#include <sys/mman.h>

namespace imprimo::codecs {

QImage NewImage(int width, int height, QImage::Format format)
{
    const qsizetype stride = ((qsizetype(width) * QImage::toPixelFormat(format).bitsPerPixel() + 31) / 32) * 4;
    const qsizetype bytes = stride * height;
    constexpr qsizetype kHugePage = qsizetype(2) << 20;
    if (width <= 0 || height <= 0 || bytes < 2 * kHugePage)
        return QImage(width, height, format);
    // A photo's pixels in 2 MiB pages: faulting in 4 KiB pages one by one
    // cost more than decoding the photo.
    const qsizetype rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* memory = std::aligned_alloc(size_t(kHugePage), size_t(rounded));
    if (!memory)
        return QImage();
    ::madvise(memory, size_t(rounded), MADV_HUGEPAGE);
    return QImage(static_cast<uchar*>(memory), width, height, stride, format, [](void* p) { std::free(p); }, memory);
}

}  // namespace imprimo::codecs
