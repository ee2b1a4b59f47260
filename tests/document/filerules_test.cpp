#include "filerules.h"

#include <gtest/gtest.h>

using namespace imprimo;

TEST(GetExtension, TakesTextAfterLastDotOfWholePath)
{
    const struct {
        const char* path;
        const char* ext;
    } cases[] = {
        {"photo.png", "png"},
        {"/a/b/PHOTO.JPG", "JPG"},
        {"archive.tar.gz", "gz"},
        {"/my.pictures/photo", "pictures/photo"},
        {"noext", ""},
        {"ends.", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetExtension(QString::fromUtf8(c.path)), QString::fromUtf8(c.ext)) << c.path;
}

TEST(CheckExtension, AcceptsFourRefusesRest)
{
    const struct {
        const char* path;
        FileStatus status;
    } cases[] = {
        {"a.bmp", FileStatus::Ok},
        {"a.JPG", FileStatus::Ok},
        {"a.Gif", FileStatus::Ok},
        {"a.png", FileStatus::Ok},
        {"a.jpeg", FileStatus::UnsupportedExtension},
        {"a.jpe", FileStatus::UnsupportedExtension},
        {"a.tif", FileStatus::UnsupportedExtension},
        {"a.dib", FileStatus::UnsupportedExtension},
        {"/my.pictures/photo", FileStatus::UnsupportedExtension},
        {"a.png ", FileStatus::UnsupportedExtension},
        {"photo", FileStatus::NoExtension},
        {"photo.", FileStatus::NoExtension},
    };
    for (const auto& c : cases) {
        const FileOutcome outcome = CheckExtension(QString::fromUtf8(c.path));
        EXPECT_EQ(outcome.status, c.status) << c.path;
        if (c.status == FileStatus::UnsupportedExtension)
            EXPECT_EQ(outcome.message, QStringLiteral("Not a suppored Image format")) << c.path;
        else
            EXPECT_TRUE(outcome.message.isEmpty()) << c.path;
    }
}

TEST(IsPickableImagePath, TakesFiveExtensionsInAnyCase)
{
    const struct {
        const char* path;
        bool accepted;
    } cases[] = {
        {"logo.PNG", true},
        {"logo.jpeg", true},
        {"logo.JPG", true},
        {"logo.bmp", true},
        {"logo.gif", true},
        {"logo.tif", false},
        {"logo.jpe", false},
        {"/my.pictures/logo", false},
        {"logo", false},
        {"logo.", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPickableImagePath(QString::fromUtf8(c.path)), c.accepted) << c.path;
}
