// File helpers of the image tests.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

// Gives an empty array both for an empty file and for one that cannot be opened.
inline QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The assertions end only this helper; the calling test runs on after a failure.
inline void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// What the process writes to stderr while `run` runs.
template <typename F>
std::string CaptureStderr(F run)
{
    // Text buffered earlier must go to the real stderr, not into the capture.
    std::fflush(stderr);
    char name[] = "/tmp/imprimo-stderr-XXXXXX";
    const int fd = ::mkstemp(name);
    const int saved = ::dup(2);
    ::dup2(fd, 2);
    run();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string text;
    char buffer[512];
    // Writing left the shared offset at the end, so pread names its own position.
    for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    ::unlink(name);
    return text;
}
