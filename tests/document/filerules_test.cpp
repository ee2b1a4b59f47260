/*
 * Checks the file rules in two stages: the tables feed bare names and paths and compare extension,
 * status and message, while the last test puts real entries in a temporary folder and tries to
 * open them. The outcome follows from the text after the last dot: empty gives NoExtension, an
 * unlisted one UnsupportedExtension, a known one Ok. The tests share no state and may run in any
 * order; the last one needs a POSIX system for mkfifo and alarm.
 */
#include "filerules.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace imprimo;

// The folder part is not cut off first, so /my.pictures/photo gives pictures/photo; letter case
// stays as typed.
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

// Matching ignores case but wants the whole extension: jfif passes and jfi fails, and the blank in
// "a.png " is not trimmed.
TEST(CheckExtension, AcceptsEveryFormatRefusesRest)
{
    const struct {
        const char* path;
        FileStatus status;
    } cases[] = {
        {"a.bmp", FileStatus::Ok},
        {"a.JPG", FileStatus::Ok},
        {"a.Gif", FileStatus::Ok},
        {"a.png", FileStatus::Ok},
        {"a.jpeg", FileStatus::Ok},
        {"a.JPE", FileStatus::Ok},
        {"a.jfif", FileStatus::Ok},
        {"a.tif", FileStatus::Ok},
        {"a.Tiff", FileStatus::Ok},
        {"a.webp", FileStatus::Ok},
        {"a.avif", FileStatus::Ok},
        {"a.HEIC", FileStatus::Ok},
        {"a.heif", FileStatus::Ok},
        {"a.dib", FileStatus::UnsupportedExtension},
        {"a.jfi", FileStatus::UnsupportedExtension},
        {"a.tiff2", FileStatus::UnsupportedExtension},
        {"/my.pictures/photo", FileStatus::UnsupportedExtension},
        {"a.png ", FileStatus::UnsupportedExtension},
        {"photo", FileStatus::NoExtension},
        {"photo.", FileStatus::NoExtension},
    };
    for (const auto& c : cases) {
        const FileOutcome outcome = CheckExtension(QString::fromUtf8(c.path));
        EXPECT_EQ(outcome.status, c.status) << c.path;
        // NoExtension is a refusal too, but with an empty message, so a caller has to look at the
        // status.
        if (c.status == FileStatus::UnsupportedExtension)
            EXPECT_EQ(outcome.message, QStringLiteral("Not a suppored Image format")) << c.path;
        else
            EXPECT_TRUE(outcome.message.isEmpty()) << c.path;
    }
}

TEST(IsPickableImagePath, TakesEveryFormatInAnyCase)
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
        {"logo.tif", true},
        {"logo.WEBP", true},
        {"logo.jpe", true},
        {"logo.dib", false},
        {"/my.pictures/logo", false},
        {"logo", false},
        {"logo.", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPickableImagePath(QString::fromUtf8(c.path)), c.accepted) << c.path;
}

// Opening for the document and the command line alike: what is not a regular
// file is refused at once, saying what it is (a plain open would wait for a
// FIFO's writer for ever).
TEST(OpenImageFile, RefusesWhatIsNotARegularFileWithoutWaiting)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // This name and zero.bmp end in accepted extensions, so the refusal has to come from the type
    // of the file.
    const QString fifo = dir.filePath("pipe.png");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = dir.filePath("zero.bmp");
    // The link is followed: the detail expected is that of /dev/zero, not of a link.
    ASSERT_TRUE(QFile::link("/dev/zero", zero));
    const struct {
        QString path;
        const char* what;
    } cases[] = {{fifo, "FIFO"}, {zero, "character device"}, {dir.path() + "/", "folder"}};
    alarm(20);  // a hang fails the test instead of stalling the run
    for (const auto& c : cases) {
        std::unique_ptr<RasterImage> image;
        const FileOutcome outcome = OpenImageFile(c.path, &image);
        EXPECT_EQ(outcome.status, FileStatus::CannotRead) << c.path.toStdString();
        EXPECT_TRUE(outcome.detail.contains(QLatin1String(c.what))) << outcome.detail.toStdString();
        EXPECT_TRUE(outcome.message.contains(c.path)) << outcome.message.toStdString();
        EXPECT_FALSE(image);
    }
    // Without this the pending alarm could kill a later test; the loop uses EXPECT, not ASSERT, so
    // a failed check still gets here.
    alarm(0);
}
