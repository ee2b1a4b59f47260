// Writes the inputs of scripts/bench-verify.sh:
//   verify_fixtures photo WIDTH HEIGHT SEED FILE   a generated photo (JPEG at quality 95, PNG by extension)
//   verify_fixtures smooth WIDTH HEIGHT SEED FILE  a smooth gradient, nearly without corners
//   verify_fixtures highkey WIDTH HEIGHT SEED FILE a high-key picture, mostly paper white
//   verify_fixtures mark FILE                      a 48 x 48 1-bit watermark
//   verify_fixtures resize PERCENT IN OUT          IN rescaled smoothly (JPEG at quality 90)
//   verify_fixtures rotate DEGREES IN OUT          IN turned, the largest upright rectangle kept (JPEG q90)
#include "attacks.h"
#include "imagekinds.h"
#include "testimages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

int main(int argc, char** argv)
{
    using namespace imprimo;
    if (argc == 6 && std::strcmp(argv[1], "photo") == 0)
        return testimages::Photo(std::atoi(argv[2]), std::atoi(argv[3]), static_cast<std::uint32_t>(std::atoi(argv[4])))
                   .Save(QString::fromLocal8Bit(argv[5]), nullptr, 95)
            ? 0
            : 1;
    for (const auto& [name, kind] :
        {std::pair{"smooth", imagekinds::Kind::Smooth}, std::pair{"highkey", imagekinds::Kind::HighKey}})
        if (argc == 6 && std::strcmp(argv[1], name) == 0)
            return imagekinds::Make(kind, std::atoi(argv[2]), std::atoi(argv[3]),
                       static_cast<std::uint32_t>(std::atoi(argv[4])))
                       .Save(QString::fromLocal8Bit(argv[5]), nullptr, 95)
                ? 0
                : 1;
    if (argc == 3 && std::strcmp(argv[1], "mark") == 0)
        return testimages::Palette(48, 48, 1, 5).Save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    if (argc == 5 && std::strcmp(argv[1], "resize") == 0) {
        RasterImage in;
        if (!in.Load(QString::fromLocal8Bit(argv[3])))
            return 1;
        const int percent = std::atoi(argv[2]);
        return attacks::Resize(in, in.GetWidth() * percent / 100, in.GetHeight() * percent / 100)
                   .Save(QString::fromLocal8Bit(argv[4]), nullptr, 90)
            ? 0
            : 1;
    }
    if (argc == 5 && std::strcmp(argv[1], "rotate") == 0) {
        RasterImage in;
        if (!in.Load(QString::fromLocal8Bit(argv[3])))
            return 1;
        return attacks::Rotate(in, std::atof(argv[2])).Save(QString::fromLocal8Bit(argv[4]), nullptr, 90) ? 0 : 1;
    }
    std::fputs("usage: verify_fixtures photo|smooth|highkey W H SEED FILE | mark FILE | resize PERCENT IN OUT"
               " | rotate DEGREES IN OUT\n",
        stderr);
    return 2;
}
