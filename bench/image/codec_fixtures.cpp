// Writes the inputs of scripts/bench-codecs.sh:
//   codec_fixtures photo WIDTH HEIGHT QUALITY FILE   a generated photo as a
//                                                     camera writes it (JPEG, 4:2:0)
//   codec_fixtures mark FILE                          a 48 x 48 1-bit watermark
#include "rasterimage.h"
#include "testimages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    using namespace imprimo;
    if (argc == 6 && std::strcmp(argv[1], "photo") == 0) {
        SaveOptions options;
        options.jpegQuality = std::atoi(argv[4]);
        options.subsampling = ChromaSubsampling::S420;
        QString error;
        if (testimages::Photo(std::atoi(argv[2]), std::atoi(argv[3]), 7).Save(QString::fromLocal8Bit(argv[5]), options, &error))
            return 0;
        std::fprintf(stderr, "codec_fixtures: %s\n", qPrintable(error));
        return 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "mark") == 0)
        return testimages::Palette(48, 48, 1, 5).Save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    std::fputs("usage: codec_fixtures photo WIDTH HEIGHT QUALITY FILE | mark FILE\n", stderr);
    return 2;
}
