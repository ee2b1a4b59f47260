// imprimo-cli against hostile paths and processes: outputs that are inputs
// in disguise, names that are not UTF-8, refused threads, signals at the
// key prompt, and the key's own rules.
#include "cli_runner.h"
#include "hostilefiles.h"
#include "payload.h"
#include "testimages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace imprimo;

extern char** environ;

namespace {

const QByteArray kKey = "Secret-key-42";

// This process's environment with IMPRIMO_KEY set to envKey (unset when null)
// and asanOptions added to the sanitizer's (options given later win).
std::vector<QByteArray> ChildEnvironment(const QByteArray& envKey, const QByteArray& asanOptions = {})
{
    std::vector<QByteArray> env;
    for (char** e = environ; *e; ++e)
        if (!QByteArray(*e).startsWith("IMPRIMO_KEY=") && !QByteArray(*e).startsWith("ASAN_OPTIONS="))
            env.emplace_back(*e);
    if (!envKey.isNull())
        env.push_back("IMPRIMO_KEY=" + envKey);
    env.push_back("ASAN_OPTIONS=" + qgetenv("ASAN_OPTIONS") + ':' + asanOptions);
    return env;
}

// argv or envp for execve: pointers into strings, then a null pointer.
std::vector<char*> Pointers(std::vector<QByteArray>& strings)
{
    std::vector<char*> pointers;
    for (QByteArray& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Runs imprimo-cli with arguments given as bytes (QProcess would convert
// them from UTF-16 and lose any that are not UTF-8). inChild runs in the
// child before exec and may only make system calls.
CliResult RunBytes(const std::vector<QByteArray>& args, const QByteArray& envKey = kKey,
    void (*inChild)() = nullptr, const QByteArray& asanOptions = {})
{
    std::vector<QByteArray> envStore = ChildEnvironment(envKey, asanOptions);
    std::vector<char*> envp = Pointers(envStore);
    const QByteArray program(IMPRIMO_CLI);
    std::vector<QByteArray> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv = Pointers(argStore);

    CliResult result;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return result;
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        if (inChild)
            inChild();
        execve(program.constData(), argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    QByteArray* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0 && poll(fds, 2, 60000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, n);
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.crashed = !WIFEXITED(status);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

QByteArray ReadBytes(const QByteArray& path)
{
    QByteArray bytes;
    const int fd = open(path.constData(), O_RDONLY);
    if (fd < 0)
        return bytes;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, n);
    close(fd);
    return bytes;
}

bool WriteBytes(const QByteArray& path, const QByteArray& bytes)
{
    const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
    return close(fd) == 0 && ok;
}

bool IsRegularFile(const QByteArray& path)
{
    struct stat st;
    return lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

int Lines(const QByteArray& text)
{
    return static_cast<int>(text.trimmed().split('\n').size());
}

class CliHostile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (const char* folder : {"in", "out", "out2", "w"})
            ASSERT_TRUE(QDir(m_dir.path()).mkdir(QString::fromLatin1(folder)));
        ASSERT_TRUE(testimages::Noise(128, 96, 1).Save(Path("in/a.png")));
        ASSERT_TRUE(testimages::Noise(64, 48, 2).Save(Path("in/b.png")));
        ASSERT_TRUE(testimages::Noise(16, 16, 3).Save(Path("in/logo.png")));
        ASSERT_TRUE(testimages::Noise(64, 48, 4).Save(Path("in/mark.bmp")));
        ASSERT_TRUE(testimages::Noise(64, 48, 5).Save(Path("in/key.png")));
        ASSERT_TRUE(testimages::Noise(64, 48, 6).Save(Path("same.bmp")));
        ASSERT_TRUE(testimages::Palette(21, 13, 1, 4).Save(Path("mark.bmp")));
        ASSERT_TRUE(testimages::Palette(21, 13, 1, 5).Save(Path("w/mark.bmp")));
        ASSERT_TRUE(testimages::Noise(16, 16, 7).Save(Path("w/logo.png")));
        ASSERT_TRUE(WriteBytes(Bytes("w/key.png"), kKey + "\n"));
        ASSERT_TRUE(WriteBytes(Bytes("key.txt"), kKey + "\n"));
        ASSERT_EQ(symlink("in", Bytes("L").constData()), 0);
        ASSERT_EQ(symlink("../in/a.png", Bytes("out2/a.png").constData()), 0);
        ASSERT_EQ(symlink("in/a.png", Bytes("link.png").constData()), 0);
    }

    void TearDown() override
    {
        // Qt cannot name, so cannot remove, what is not UTF-8: remove by bytes.
        nftw(QFile::encodeName(m_dir.path()).constData(),
            [](const char* path, const struct stat*, int, FTW*) { return remove(path); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }

    QString Path(const QString& name) const { return m_dir.filePath(name); }
    QByteArray Bytes(const QByteArray& name) const { return QFile::encodeName(m_dir.path()) + '/' + name; }

    // Every entry under the folder: a digest of files, the target of links.
    QMap<QString, QByteArray> Snapshot() const
    {
        QMap<QString, QByteArray> entries;
        QDirIterator it(m_dir.path(), QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info = it.nextFileInfo();
            const QByteArray path = QFile::encodeName(info.filePath());
            if (info.isSymLink())
                entries.insert(info.filePath(), "link to " + QFile::encodeName(info.symLinkTarget()));
            else if (info.isFile())
                entries.insert(info.filePath(),
                    QCryptographicHash::hash(ReadBytes(path), QCryptographicHash::Sha1).toHex());
            else
                entries.insert(info.filePath(), "folder");
        }
        return entries;
    }

    QTemporaryDir m_dir;
};

}  // namespace

// An output is never the same file as an input of its command, however the
// paths are spelled; nothing is read or written before the refusal.
TEST_F(CliHostile, OutputThatIsAnInputIsRefusedBeforeAnyWork)
{
    const QString mark = Path("mark.bmp");
    const struct {
        const char* name;
        QStringList args;
        QString output;  // named by the message
        QString input;   // named by the message
    } cases[] = {
        {"batch folder is a link to the input folder",
            {"convert", "-o", Path("L"), Path("in/a.png")}, Path("L/a.png"), Path("in/a.png")},
        {"batch output is a link to the input",
            {"embed", "--watermark", mark, "-o", Path("out2"), Path("in/a.png")}, Path("out2/a.png"),
            Path("in/a.png")},
        {"batch output has the visible watermark's name",
            {"visible", "--watermark", Path("w/logo.png"), "-o", Path("w"), Path("in/logo.png")},
            Path("w/logo.png"), Path("w/logo.png")},
        {"batch output has the invisible watermark's name",
            {"embed", "--watermark", Path("w/mark.bmp"), "-o", Path("w"), Path("in/mark.bmp")},
            Path("w/mark.bmp"), Path("w/mark.bmp")},
        {"batch output has the key file's name",
            {"embed", "--watermark", mark, "--key-file", Path("w/key.png"), "-o", Path("w"), Path("in/key.png")},
            Path("w/key.png"), Path("w/key.png")},
        {"embed same.bmp same.bmp", {"embed", "--watermark", mark, Path("same.bmp"), Path("same.bmp")},
            Path("same.bmp"), Path("same.bmp")},
        {"visible same.bmp same.bmp",
            {"visible", "--watermark", Path("in/logo.png"), Path("same.bmp"), Path("same.bmp")},
            Path("same.bmp"), Path("same.bmp")},
        {"convert same.bmp same.bmp", {"convert", Path("same.bmp"), Path("same.bmp")}, Path("same.bmp"),
            Path("same.bmp")},
        {"single output is a link to the input", {"convert", Path("in/a.png"), Path("link.png")},
            Path("link.png"), Path("in/a.png")},
        {"single input is a link to the output", {"convert", Path("link.png"), Path("in/a.png")},
            Path("in/a.png"), Path("link.png")},
        {"single output through a folder link", {"convert", Path("in/a.png"), Path("L/a.png")},
            Path("L/a.png"), Path("in/a.png")},
        {"single output spelled with ..", {"convert", Path("in/a.png"), Path("out/../in/a.png")},
            Path("out/../in/a.png"), Path("in/a.png")},
        {"single output is the watermark", {"embed", "--watermark", mark, Path("in/a.png"), mark}, mark, mark},
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("IMPRIMO_KEY"), QString::fromLatin1(kKey));
    const QMap<QString, QByteArray> before = Snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliResult r = RunCli(c.args, {}, env);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_FALSE(r.crashed);
        EXPECT_EQ(Lines(r.err), 1) << r.err.constData();
        EXPECT_TRUE(r.err.startsWith("imprimo-cli: " + c.output.toUtf8() + ": ")) << r.err.constData();
        EXPECT_TRUE(r.err.contains("the same file as the input " + c.input.toUtf8())) << r.err.constData();
        EXPECT_EQ(Snapshot(), before);
    }
    // The same folders take outputs that are no input.
    const CliResult r = RunCli({"embed", "--watermark", mark, "-o", Path("w"), Path("in/a.png")}, {}, env);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(QFileInfo(Path("w/a.png")).isFile());
}

// Names are bytes: a file whose name is not UTF-8 opens, an output gets
// exactly the name given, and messages show the name's bytes escaped.
TEST_F(CliHostile, FileNamesAreBytes)
{
    const QByteArray input = Bytes("bad\xFF\xFE.png");
    const QByteArray mark = Bytes("m\xFF.bmp");
    const QByteArray keyFile = Bytes("k\xFE.txt");
    ASSERT_TRUE(WriteBytes(input, ReadBytes(Bytes("in/a.png"))));
    ASSERT_TRUE(WriteBytes(mark, ReadBytes(Bytes("mark.bmp"))));
    ASSERT_TRUE(WriteBytes(keyFile, kKey + "\r\n"));
    const QByteArray inputBytes = ReadBytes(input);

    CliResult r = RunBytes({"convert", input, Bytes("out\xE9.bmp")});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(ReadBytes(Bytes("out\xE9.bmp")).startsWith("BM"));
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("out\uFFFD.bmp"))));

    r = RunBytes({"convert", "-o", Bytes("out"), "--format", "gif", input});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(ReadBytes(Bytes("out/bad\xFF\xFE.gif")).startsWith("GIF"));

    r = RunBytes({"embed", "--watermark", mark, "--key-file", keyFile, input, Bytes("marked\xE9.png")}, {});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(IsRegularFile(Bytes("marked\xE9.png")));
    r = RunBytes({"extract", "--original", input, "--watermark", mark, "--key-file", keyFile,
        Bytes("marked\xE9.png")}, {});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, "Image contains the concerned watermark : Owner Authenticated\n");

    r = RunBytes({"convert", Bytes("nope\xFF.png"), Bytes("x.bmp")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.startsWith("imprimo-cli: " + Bytes("nope\\xff.png") + ": ")) << r.err.constData();
    // The identity guard works on the bytes too.
    r = RunBytes({"convert", input, input});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("the same file as the input " + Bytes("bad\\xff\\xfe.png"))) << r.err.constData();

    EXPECT_EQ(ReadBytes(input), inputBytes);
    // No staged file is left beside the outputs.
    EXPECT_TRUE(QDir(m_dir.path()).entryList({QStringLiteral(".imprimo*")}, QDir::Hidden | QDir::Files).isEmpty());
}

// Only regular files are read: a FIFO, alone or in a batch, or a link to an
// endless device, is refused at once with what it is, and a batch goes on
// with its other files. The alarm turns a hang into a failure.
TEST_F(CliHostile, OnlyRegularFilesAreRead)
{
    ASSERT_EQ(mkfifo(Bytes("in/fifo.png").constData(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", Bytes("in/zero.bmp").constData()), 0);
    const auto withinAMinute = [] { alarm(60); };
    const struct {
        const char* name;
        std::vector<QByteArray> args;
        QByteArray refused;
        const char* says;
    } cases[] = {
        {"convert a FIFO", {"convert", Bytes("in/fifo.png"), Bytes("out/x.bmp")}, Bytes("in/fifo.png"), "FIFO"},
        {"embed into a FIFO",
            {"embed", "--watermark", Bytes("mark.bmp"), Bytes("in/fifo.png"), Bytes("out/x.png")},
            Bytes("in/fifo.png"), "FIFO"},
        {"FIFO as the watermark", {"embed", "--watermark", Bytes("in/fifo.png"), Bytes("in/a.png"), Bytes("out/x.png")},
            Bytes("in/fifo.png"), "FIFO"},
        {"FIFO as the original",
            {"extract", "--watermark", Bytes("mark.bmp"), "--original", Bytes("in/fifo.png"), Bytes("in/a.png")},
            Bytes("in/fifo.png"), "FIFO"},
        {"link to /dev/zero", {"convert", Bytes("in/zero.bmp"), Bytes("out/x.png")}, Bytes("in/zero.bmp"),
            "character device"},
    };
    const QMap<QString, QByteArray> before = Snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliResult r = RunBytes(c.args, kKey, withinAMinute);
        EXPECT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(Lines(r.err), 1) << r.err.constData();
        EXPECT_TRUE(r.err.startsWith("imprimo-cli: " + c.refused + ": not a regular file")) << r.err.constData();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.constData();
        EXPECT_EQ(Snapshot(), before);
    }
    const CliResult r = RunBytes(
        {"convert", "-o", Bytes("out"), Bytes("in/a.png"), Bytes("in/fifo.png"), Bytes("in/b.png")}, kKey,
        withinAMinute);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("in/fifo.png: not a regular file")) << r.err.constData();
    EXPECT_TRUE(IsRegularFile(Bytes("out/a.png")));
    EXPECT_TRUE(IsRegularFile(Bytes("out/b.png")));
}

// A damaged or oversized file ends with exit 2 and our one line naming it
// and its fault (the decoders themselves print nothing), the input as it
// was and no output written.
TEST_F(CliHostile, DamagedFilesEndWithOneLine)
{
    using hostile::JpegSpec;
    QByteArray rows;
    for (int y = 0; y < 8; ++y)
        rows += QByteArray(1, '\0') + QByteArray(8, char(y * 30));
    QByteArray badFilter = rows;
    badFilter[9 * 3] = 7;
    ASSERT_TRUE(testimages::Palette(16, 8, 8, 2).Save(Path("good.gif")));
    const QByteArray gif = hostile::WithLzwCodeSize(ReadBytes(Bytes("good.gif")), 13);
    ASSERT_FALSE(gif.isEmpty());
    const struct {
        const char* name;
        QByteArray bytes;
        const char* says;
    } cases[] = {
        {"cmyk.jpg", hostile::JpegWithoutScanData(JpegSpec{16384, 16384, 4, true}), "more than the 1024 MiB limit"},
        {"noscan.jpg", hostile::JpegWithoutScanData(JpegSpec{16384, 16384, 3, false}), "premature end of data segment"},
        {"scans.jpg", hostile::JpegManyScans(64, 64, 600), "too many scans"},
        {"filter.png", hostile::GreyPng(8, 8, badFilter), "bad adaptive filter value"},
        {"rows.png", hostile::GreyPng(8, 12, rows), "Not enough image data"},
        {"lzw.gif", gif, "LZW code size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray input = Bytes(QByteArray("in/") + c.name);
        ASSERT_TRUE(WriteBytes(input, c.bytes));
        for (const char* command : {"convert", "embed"}) {
            SCOPED_TRACE(command);
            std::vector<QByteArray> args{command, input, Bytes("out/x.bmp")};
            if (QByteArray(command) == "embed")
                args.insert(args.begin() + 1, {"--watermark", Bytes("mark.bmp")});
            const CliResult r = RunBytes(args);
            EXPECT_FALSE(r.crashed);
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_EQ(Lines(r.err), 1) << r.err.constData();
            EXPECT_TRUE(r.err.startsWith("imprimo-cli: " + input + ": ")) << r.err.constData();
            EXPECT_TRUE(r.err.contains(c.says)) << r.err.constData();
            EXPECT_EQ(ReadBytes(input), c.bytes);
            EXPECT_FALSE(QFile::exists(Path("out/x.bmp")));
        }
    }
}

// Where the system gives no thread at all, the work is still done, on the
// calling thread, with the same result.
TEST_F(CliHostile, RefusedThreadsFallBackToOne)
{
    // The process may run as another user: let it read and write here.
    for (const QString& folder : {m_dir.path(), Path("in"), Path("out"), Path("w")})
        ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0777), 0);
    for (const char* file : {"in/a.png", "in/b.png", "mark.bmp"})
        ASSERT_EQ(chmod(Bytes(file).constData(), 0644), 0);
    // Root is exempt from the process limit: the child first becomes nobody.
    auto noThreads = [] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        const rlimit none{0, 0};
        if (setrlimit(RLIMIT_NPROC, &none) != 0)
            _exit(126);
    };
    // The leak check at exit needs a thread of its own, which the limit refuses.
    const QByteArray noLeakCheck = "detect_leaks=0";
    const QByteArray mark = Bytes("mark.bmp");
    CliResult r = RunBytes({"embed", "--threads", "16", "--watermark", mark, Bytes("in/a.png"), Bytes("w/16.png")},
        kKey, noThreads, noLeakCheck);
    ASSERT_NE(r.exitCode, 126) << "cannot limit the processes of the test's child";
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_FALSE(r.crashed);
    r = RunBytes({"embed", "--threads", "1", "--watermark", mark, Bytes("in/a.png"), Bytes("w/1.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(ReadBytes(Bytes("w/16.png")), ReadBytes(Bytes("w/1.png")));

    r = RunBytes({"convert", "--jobs", "4", "-o", Bytes("out"), Bytes("in/a.png"), Bytes("in/b.png")}, kKey,
        noThreads, noLeakCheck);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(IsRegularFile(Bytes("out/a.png")));
    EXPECT_TRUE(IsRegularFile(Bytes("out/b.png")));
}

// A 1-bit watermark of 16000 x 16000 pixels is a 30 KB file, but its
// payload's bit string takes hundreds of megabytes: with less memory than
// that, the command fails with a message naming the file, never an abort.
TEST_F(CliHostile, OutOfMemoryIsReportedNotAnAbort)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory needs more address space than the limit";
#else
    QImage huge(16000, 16000, QImage::Format_Mono);
    huge.fill(0);
    ASSERT_TRUE(huge.save(Path("huge.png")));
    huge = QImage();
    auto littleMemory = [] {
        const rlimit limit{400L << 20, 400L << 20};
        setrlimit(RLIMIT_AS, &limit);
    };
    const CliResult r = RunBytes({"payload", "--watermark", Bytes("huge.png")}, kKey, littleMemory);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(Lines(r.err), 1) << r.err.constData();
    EXPECT_TRUE(r.err.startsWith("imprimo-cli: " + Bytes("huge.png") + ": ")) << r.err.constData();
    EXPECT_TRUE(r.out.isEmpty());
#endif
}

// An unknown --format ends a batch before any input is read.
TEST_F(CliHostile, UnknownFormatIsRefusedUpFront)
{
    ASSERT_TRUE(WriteBytes(Bytes("in/broken.png"), "not an image"));
    const struct {
        const char* name;
        QStringList args;
    } cases[] = {
        {"convert", {"convert", "-o", Path("out"), "--format", "dib", Path("in/a.png"), Path("in/broken.png")}},
        // Refused before the key is asked for: there is none here.
        {"embed", {"embed", "--watermark", Path("mark.bmp"), "-o", Path("out"), "--format", "dib",
                      Path("in/a.png"), Path("in/broken.png")}},
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("IMPRIMO_KEY"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliResult r = RunCli(c.args, {}, env);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "imprimo-cli: --format dib: Not a suppored Image format (bmp, jpg, jpeg, jpe, jfif, png, gif, tif, tiff, webp, avif, heic, heif)\n");
        EXPECT_TRUE(QDir(Path("out")).isEmpty());
    }
}

TEST_F(CliHostile, KeyBytesAndLineEnds)
{
    auto payload = [&](const QByteArray& envKey, const QStringList& extra = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("IMPRIMO_KEY"), QString::fromUtf8(envKey));
        return RunCli(QStringList{"payload", "--watermark", Path("mark.bmp")} + extra, {}, env);
    };
    // 56 characters, 57 bytes: refused with the dialog's text, then why.
    const QByteArray e = "\xC3\xA9";
    for (const QByteArray& key : {e + QByteArray(55, 'k'), QByteArray(57, 'k')}) {
        const CliResult r = payload(key);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, QByteArray("imprimo-cli: Please enter a valid key (6 to 56 characters)\n"
                                    "imprimo-cli: the limit counts UTF-8 bytes, not characters: "
                                    "a character outside ASCII takes 2 to 4\n"));
    }
    EXPECT_EQ(payload(e + QByteArray(54, 'k')).exitCode, 0);

    // One trailing line end goes, as from a key file.
    const QByteArray plain = payload(kKey).out;
    ASSERT_EQ(plain.size(), 129);
    EXPECT_EQ(payload({}, {"--key-file", Path("key.txt")}).out, plain);
    for (const QByteArray& end : {QByteArray("\r\n"), QByteArray("\n"), QByteArray("\r")}) {
        const CliResult r = payload(kKey + end);
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_EQ(r.out, plain) << end.toHex().constData();
    }
    // Only one: a second line end is part of the key.
    const CliResult twice = payload(kKey + "\n\n");
    EXPECT_EQ(twice.exitCode, 0);
    EXPECT_NE(twice.out, plain);
}

// Ctrl+C, Ctrl+\ or a kill at the key prompt ends the process with the
// terminal's echo back on.
TEST_F(CliHostile, SignalAtThePromptRestoresEcho)
{
    const QByteArray mark = Bytes("mark.bmp");
    for (int signal : {SIGINT, SIGQUIT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios mode;
        ASSERT_EQ(tcgetattr(slave, &mode), 0);
        ASSERT_TRUE(mode.c_lflag & ECHO);
        std::vector<QByteArray> envStore = ChildEnvironment({});
        std::vector<char*> envp = Pointers(envStore);
        std::vector<QByteArray> argStore{IMPRIMO_CLI, "payload", "--watermark", mark};
        std::vector<char*> argv = Pointers(argStore);

        const pid_t pid = fork();
        if (pid == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            close(master);
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        // Wait for the prompt, then for the echo to go.
        QByteArray seen;
        bool quiet = false;
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < deadline && !quiet;) {
            pollfd fd{master, POLLIN, 0};
            if (poll(&fd, 1, 10) > 0) {
                char buffer[256];
                const ssize_t n = read(master, buffer, sizeof buffer);
                if (n > 0)
                    seen.append(buffer, n);
            }
            quiet = seen.contains("Key: ") && tcgetattr(slave, &mode) == 0 && !(mode.c_lflag & ECHO);
        }
        EXPECT_TRUE(quiet) << seen.constData();
        kill(pid, signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        ASSERT_EQ(tcgetattr(slave, &mode), 0);
        EXPECT_TRUE(mode.c_lflag & ECHO);
        close(master);
        close(slave);
    }
}

// A walk never reports work not done as success: a folder it cannot read
// fails, named, with a non-zero exit; names that are not UTF-8 (or hold a
// newline) are taken, written and catalogued by their bytes and shown
// escaped; an output folder that is the input folder is refused, one that
// holds it takes the outputs; one file named three ways is one original.
TEST_F(CliHostile, WalksCountWhatTheyCannotRead)
{
    const QByteArray png = ReadBytes(Bytes("in/a.png"));
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("in/sub")));
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("in/locked")));
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("empty")));
    const QByteArray oddNames[] = {"in/caf\xe9.png", "in/\xff\xfe.png", "in/new\nline.png", "in/sub/c.png",
        "in/locked/d.png"};
    for (const QByteArray& name : oddNames)
        ASSERT_TRUE(WriteBytes(Bytes(name), png));
    const int readable = 5 + 4;  // SetUp's five images and the four above outside the locked folder

    CliResult r = RunBytes({"apply", "--format", "png", "-o", Bytes("in"), "--recursive", Bytes("in")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("the output folder is the input folder")) << r.err.constData();
    EXPECT_FALSE(IsRegularFile(Bytes("in/mark.png")));
    r = RunBytes({"apply", "-o", Bytes("out"), Bytes("empty")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "0 done, 0 failed, 0 skipped\n");
    EXPECT_TRUE(r.err.contains("no image was found")) << r.err.constData();
    // An output folder holding the input folder: outputs keep their place
    // below it, and no output is read back.
    r = RunBytes({"apply", "--format", "jpg", "-o", Bytes("."), "--recursive", Bytes("in")});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, QByteArray::number(readable + 1) + " done, 0 failed, 0 skipped\n");
    EXPECT_TRUE(ReadBytes(Bytes("caf\xe9.jpg")).startsWith("\xff\xd8"));
    EXPECT_TRUE(ReadBytes(Bytes("locked/d.jpg")).startsWith("\xff\xd8"));

    // The process runs as another user when the test is root, who reads
    // every folder.
    ASSERT_EQ(nftw(QFile::encodeName(m_dir.path()).constData(),
                  [](const char* path, const struct stat* st, int, FTW*) {
                      return S_ISLNK(st->st_mode) ? 0 : chmod(path, S_ISDIR(st->st_mode) ? 0777 : 0666);
                  },
                  16, FTW_PHYS),
        0);
    ASSERT_EQ(chmod(Bytes("in/locked").constData(), 0), 0);
    const auto asNobody = [] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
    };
    const QByteArray locked = "imprimo-cli: " + Bytes("in/locked") + ": cannot read the folder: Permission denied";
    r = RunBytes({"apply", "--format", "jpg", "-o", Bytes("out"), "--recursive", Bytes("in")}, kKey, asNobody);
    ASSERT_NE(r.exitCode, 126);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(locked)) << r.err.constData();
    EXPECT_EQ(r.out, QByteArray::number(readable) + " done, 1 failed, 0 skipped\n");
    for (const char* name : {"out/caf\xe9.jpg", "out/\xff\xfe.jpg", "out/new\nline.jpg", "out/sub/c.jpg"})
        EXPECT_TRUE(ReadBytes(Bytes(name)).startsWith("\xff\xd8")) << name;

    r = RunBytes({"catalog", "add", "--catalog", Bytes("c.db"), "--recursive", Bytes("in"), Bytes("in/a.png"),
                     Bytes("out/../in/a.png")},
        kKey, asNobody);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(locked)) << r.err.constData();
    EXPECT_EQ(r.out, "added " + QByteArray::number(readable) + ", updated 0, unchanged 0, failed 1\n");

    // A name that is not UTF-8, or breaks the line, is shown escaped.
    r = RunBytes({"convert", Bytes("nope\xff\n\xe2\x80\xae.png"), Bytes("x.bmp")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.startsWith("imprimo-cli: " + Bytes("nope\\xff\\n\\u202e.png") + ": cannot open the file"))
        << r.err.constData();
    EXPECT_EQ(Lines(r.err), 1);
}

// A catalog in a folder its reader cannot write (WAL mode needs that even
// to read) is read as immutable: list, check and identify work.
TEST_F(CliHostile, ReadOnlyCatalogsAreRead)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("shelf")));
    CliResult r = RunBytes({"catalog", "add", "--catalog", Bytes("shelf/c.db"), Bytes("in/a.png"), Bytes("in/b.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    ASSERT_EQ(nftw(QFile::encodeName(m_dir.path()).constData(),
                  [](const char* path, const struct stat* st, int, FTW*) {
                      return S_ISLNK(st->st_mode) ? 0 : chmod(path, S_ISDIR(st->st_mode) ? 0755 : 0644);
                  },
                  16, FTW_PHYS),
        0);
    const auto asNobody = [] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
    };
    const std::vector<QByteArray> commands[] = {
        {"catalog", "list", "--catalog", Bytes("shelf/c.db")},
        {"catalog", "check", "--catalog", Bytes("shelf/c.db")},
        {"identify", "--catalog", Bytes("shelf/c.db"), Bytes("in/a.png")},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[1].constData());
        r = RunBytes(args, kKey, asNobody);
        ASSERT_NE(r.exitCode, 126);
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_FALSE(r.err.contains("readonly")) << r.err.constData();
    }
    EXPECT_TRUE(r.out.contains("a.png")) << r.out.constData();
}

// A write that the system refuses (a full disk, or here the file-size
// limit) reports the system's reason for every format, never "Unknown
// error", and leaves no file.
TEST_F(CliHostile, FailedWritesGiveTheSystemsReason)
{
    QImage noise(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 251, (x * 31 + y * 17) % 253, (x ^ y) & 0xFF));
    ASSERT_TRUE(noise.save(Path("noise.png")));
    const auto smallFiles = [] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{2048, 2048};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    for (const char* extension : {"png", "bmp", "gif", "jpg", "tif", "webp", "avif", "heic"}) {
        SCOPED_TRACE(extension);
        const QByteArray output = Bytes(QByteArray("out/x.") + extension);
        const CliResult r = RunBytes({"convert", Bytes("noise.png"), output}, kKey, smallFiles);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "imprimo-cli: " + output + ": cannot write the file: File too large\n");
        EXPECT_TRUE(QDir(Path("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }
    const CliResult r = RunBytes({"apply", "--format", "png", "-o", Bytes("out"), Bytes("noise.png")}, kKey, smallFiles);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("cannot write the file: File too large")) << r.err.constData();
}

// The canvas and strip bombs of the newer formats decode within the
// memory bound (or are refused) instead of running out of it.
TEST_F(CliHostile, BombsStayWithinTheMemoryBound)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory needs more address space than the limit";
#else
    ASSERT_TRUE(WriteBytes(Bytes("anim.webp"), hostile::AnimatedWebp(16384, 10922, 16)));
    ASSERT_TRUE(WriteBytes(Bytes("lossless.webp"), hostile::LosslessWebp(16384, 10922)));
    ASSERT_TRUE(WriteBytes(Bytes("deflate.tif"), hostile::DeflateBombTiff(16384, 10000)));
    // The 1.2 GiB, as address space: the program's own mappings
    // take a little of it.
    const auto bound = [] {
        const rlimit limit{1229L << 20, 1229L << 20};
        setrlimit(RLIMIT_AS, &limit);
    };
    const struct {
        const char* file;
        int exitCode;
        const char* says;
    } cases[] = {
        {"anim.webp", 0, ""},
        {"lossless.webp", 2, "image too large (16384 x 10922 pixels)"},
        {"deflate.tif", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const CliResult r = RunBytes({"catalog", "add", "--jobs", "1", "--catalog", Bytes("bombs.db"), Bytes(c.file)},
            kKey, bound);
        EXPECT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.constData();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.constData();
    }
#endif
}

// A catalogued original is read as any input is: replaced by a link to an
// endless device or by a FIFO, it is named as unreadable at once, never
// read without bound or waited on.
TEST_F(CliHostile, CataloguedOriginalsAreReadWithinBounds)
{
    ASSERT_TRUE(WriteBytes(Bytes("in/copy.png"), ReadBytes(Bytes("in/a.png"))));
    CliResult r = RunBytes({"catalog", "add", "--catalog", Bytes("c.db"), Bytes("in/a.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const auto withinAMinute = [] { alarm(60); };
    const struct {
        const char* name;
        bool (*replace)(const QByteArray& path);
        const char* says;
    } cases[] = {
        {"link to /dev/zero", [](const QByteArray& p) { return unlink(p.constData()) == 0 && symlink("/dev/zero", p.constData()) == 0; },
            "character device"},
        {"FIFO", [](const QByteArray& p) { return unlink(p.constData()) == 0 && mkfifo(p.constData(), 0600) == 0; },
            "FIFO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.replace(Bytes("in/a.png")));
        r = RunBytes({"identify", "--catalog", Bytes("c.db"), Bytes("in/copy.png")}, kKey, withinAMinute);
        EXPECT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 1) << r.err.constData();
        EXPECT_TRUE((r.out + r.err).contains(c.says)) << r.out.constData() << r.err.constData();
    }
}
