// The shared plumbing of imprimo-cli, tested in-process where a failure is
// injected more surely than from outside.
#include "cli.h"

#include <QCommandLineParser>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <new>

using namespace imprimo::cli;

TEST(CliArguments, EveryByteSurvivesTheRoundTrip)
{
    const struct {
        const char* name;
        QByteArray bytes;
        bool utf8;
    } cases[] = {
        {"ASCII", "photo.png", true},
        {"two-byte letter", "caf\xC3\xA9.png", true},
        {"four-byte letter", "\xF0\x9F\x93\xB7.png", true},
        {"bytes of no encoding", "bad\xFF\xFE.png", false},
        {"Latin-1 letter", "out\xE9.png", false},
        {"cut sequence at the end", "a\xC3", false},
        {"overlong slash", "a\xC0\xAF" "b", false},
        {"encoded surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        // Escapes must not merge with a real pair that follows.
        {"escape before a four-byte letter", "\xFF\xF0\x9F\x93\xB7", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The argument goes in as a NUL-terminated string, so a case cannot hold a zero byte; the
        // table's own arrays come from literals and stop at a NUL in the same way.
        const QString text = ArgumentText(c.bytes.constData());
        EXPECT_EQ(ArgumentBytes(text), c.bytes);
        if (c.utf8) {
            EXPECT_EQ(text, QString::fromUtf8(c.bytes));
        } else {
            // Decoding replaces an invalid byte with U+FFFD, so E9 in "out\xE9.png" comes back as
            // EF BF BD. A valid sequence wrongly marked false in the table would fail here.
            EXPECT_NE(QString::fromUtf8(c.bytes).toUtf8(), c.bytes);  // what the lossy way would do
        }
    }
    // Different bytes never give the same text.
    EXPECT_NE(ArgumentText("\xC3\xA9"), ArgumentText("\xE9"));
}

// Running out of memory in one file's work ends that file only.
TEST(CliJobs, OutOfMemoryEndsOneFileAndTheBatchGoesOn)
{
    for (const char* threads : {"1", "3"}) {
        SCOPED_TRACE(threads);
        QCommandLineParser parser;
        AddBatchOptions(parser);
        ASSERT_TRUE(parser.parse({QStringLiteral("imprimo-cli"), QStringLiteral("--jobs"),
            QString::fromLatin1(threads)}));
        std::vector<Job> jobs;
        // The failing job stands in the middle, so there is work on both sides of it.
        for (const char* name : {"a.png", "b.png", "huge.png", "d.png", "e.png"})
            jobs.push_back({QString::fromLatin1(name), QStringLiteral("out/%1").arg(QLatin1String(name))});
        // With --jobs 3 the callback may run on several threads at once, and the map must not be
        // changed by two of them together.
        std::mutex lock;
        std::map<QString, int> done;
        testing::internal::CaptureStderr();
        const int status = RunJobs(parser, jobs, [&](const Job& job) {
            // Thrown before the count is raised, so huge.png must be missing from the map below.
            if (job.input == QLatin1String("huge.png"))
                throw std::bad_alloc();
            std::lock_guard guard(lock);
            // Counting, rather than just noting the name, makes a job that runs twice show up as
            // 2.
            ++done[job.input];
            return true;
        });
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, kExitFailure);
        // The whole captured text is compared, so a second message or any other output fails the
        // test.
        EXPECT_EQ(err, "imprimo-cli: huge.png: not enough memory for this image\n");
        EXPECT_EQ(done, (std::map<QString, int>{{QStringLiteral("a.png"), 1}, {QStringLiteral("b.png"), 1},
                            {QStringLiteral("d.png"), 1}, {QStringLiteral("e.png"), 1}}));
    }
}
