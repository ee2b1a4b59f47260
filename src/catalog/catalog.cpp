#include "catalog.h"

#include "catalogstore.h"
#include "copyrelation.h"
#include "featureindex.h"
#include "filedigest.h"
#include "filenames.h"
#include "fingerprint.h"
#include "imagesize.h"
#include "pathbytes.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

namespace imprimo::catalog {

namespace {

// The extensions of the files a folder contributes; other files in it are
// not images of ours.
bool HasImageExtension(const QString& file)
{
    static const QStringList extensions = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
        QStringLiteral("bmp"), QStringLiteral("gif"), QStringLiteral("tif"), QStringLiteral("tiff"),
        QStringLiteral("webp"), QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("avif")};
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    return dot > file.lastIndexOf(QLatin1Char('/')) && extensions.contains(file.mid(dot + 1).toLower());
}

// Rows are committed at least this often, so that an interrupted add loses
// little, and in groups, so that a large add is not one fsync per file.
constexpr qint64 kCommitMilliseconds = 500;

// Opens a file by its name's exact bytes (a name need not be UTF-8).
bool OpenByBytes(const QString& path, QFile* file, QString* error)
{
    const int fd = ::open(PathBytes(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = file->errorString();
        return false;
    }
    return true;
}

// A name Qt's readers can open for a file opened by its bytes.
QString Readable(const QFile& file)
{
    return QStringLiteral("/proc/self/fd/%1").arg(file.handle());
}

// DigestFile on a file named by its exact bytes.
bool Digest(const QString& path, FileDigest* digest, QString* error)
{
    QFile file;
    return OpenByBytes(path, &file, error) && DigestFile(path, digest, error, Readable(file));
}

// An original is read as any input is: a regular file, within the bound
// of what the decoders take (a link to /dev/zero or a FIFO put in its
// place must not fill the memory or hang).
bool ReadWhole(const QString& path, QByteArray* data, QString* error)
{
    return ReadRegularFile(path, kMaxDecodedBytes, data, error);
}

bool Stat(const QString& path, std::int64_t* size, std::int64_t* mtimeNs)
{
    struct stat st {};
    if (::stat(PathBytes(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *size = st.st_size;
    *mtimeNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

// A JPEG's DCT scaling may stop a little short of the working size: a 12 MP
// photo at 1/4 is 1000 pixels long, and features found at 1000 pixels match
// those at 1024 as well; decoding it at 1/2 would cost half as much again.
constexpr int kLeastReducedSide = kWorkingSide * 15 / 16;

bool DecodeWorking(const QByteArray& data, RasterImage* working, QSize* fullSize, QString* error)
{
    RasterImage reduced;
    if (!reduced.LoadDataReduced(data, kLeastReducedSide, fullSize, error))
        return false;
    *working = WorkingCopy(reduced);
    return true;
}

struct Work {
    QString file;
    OriginalRecord record;
    bool update = false;
    QString error;
};

}  // namespace

bool LoadWorkingCopy(const QString& path, RasterImage* working, QSize* fullSize, QString* error)
{
    QByteArray data;
    return ReadWhole(path, &data, error) && DecodeWorking(data, working, fullSize, error);
}

// What identification needs of a catalog, read once.
struct Catalog::Loaded {
    struct Entry {
        std::int64_t id = 0;
        QString stored;
        QByteArray sha256;
        QSize dimensions;
        std::uint64_t global = 0;
        int features = 0;
        std::int64_t addedOn = 0;
    };
    std::vector<Entry> entries;
    FeatureIndex index;
};

Catalog::~Catalog() = default;

std::unique_ptr<Catalog> Catalog::Open(const QString& path, bool write, QString* error)
{
    std::unique_ptr<Catalog> catalog(new Catalog);
    catalog->m_store = CatalogStore::Open(path, write ? CatalogStore::Access::Create : CatalogStore::Access::Read, error);
    if (!catalog->m_store)
        return nullptr;
    catalog->m_path = path;
    catalog->m_folder = QDir::cleanPath(QFileInfo(path).absolutePath());
    return catalog;
}

QString Catalog::JournalMode() const
{
    return m_store->JournalMode();
}

QString Catalog::StoredPath(const QString& file) const
{
    const QString absolute = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    const QString prefix = m_folder.endsWith(QLatin1Char('/')) ? m_folder : m_folder + QLatin1Char('/');
    if (absolute.startsWith(prefix))
        return absolute.mid(prefix.size());
    return absolute;
}

QString Catalog::ResolvedPath(const QString& stored) const
{
    if (QDir::isAbsolutePath(stored))
        return stored;
    // Beside a catalog given by a relative name the paths stay relative.
    const QString folder = QFileInfo(m_path).path();
    return folder == QLatin1String(".") ? stored : QDir::cleanPath(folder + QLatin1Char('/') + stored);
}

AddSummary Catalog::Add(const QStringList& paths, const AddOptions& options)
{
    AddSummary summary;
    m_loaded.reset();

    // The files, in a stable order; the catalog's own files are not images.
    const QString self = QDir::cleanPath(QFileInfo(m_path).absoluteFilePath());
    const std::set<QString> own = {self, self + QStringLiteral("-wal"), self + QStringLiteral("-shm"),
        self + QStringLiteral("-journal")};
    QStringList files;
    for (const QString& path : paths) {
        struct stat st {};
        const bool exists = ::stat(PathBytes(path).constData(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) {
            QStringList found;
            // A folder that cannot be read is a failure, named, not an
            // empty folder.
            WalkFolder(
                path, options.recursive, true,
                [&found](const QString& file) {
                    if (HasImageExtension(file))
                        found.append(file);
                },
                [&summary](const QString& folder, const QString& reason) {
                    summary.failures.push_back({folder, QStringLiteral("cannot read the folder: %1").arg(reason)});
                });
            found.sort();
            files.append(found);
        } else if (exists && S_ISREG(st.st_mode)) {
            files.append(path);
        } else if (exists) {
            summary.failures.push_back({path, QStringLiteral("not a regular file")});
        } else {
            summary.failures.push_back({path, QStringLiteral("no such file or folder")});
        }
    }
    files.removeIf([&own](const QString& f) { return own.count(QDir::cleanPath(QFileInfo(f).absoluteFilePath())) > 0; });

    // What needs descriptors: new files, and files whose size or time moved.
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    std::vector<Work> work;
    int total = static_cast<int>(files.size());
    int done = 0;
    const auto report = [&](const QString& path) {
        ++done;
        return !options.progress || options.progress({done, total, path});
    };
    // One file named twice (p1.png, ./p1.png, ../photos/p1.png) is one row,
    // counted once.
    std::set<QString> storedPaths;
    for (const QString& file : files) {
        Work w;
        w.file = file;
        w.record.path = StoredPath(file);
        if (!storedPaths.insert(w.record.path).second) {
            --total;
            continue;
        }
        w.record.addedOn = now;
        if (!Stat(file, &w.record.size, &w.record.mtimeNs)) {
            summary.failures.push_back({file, QStringLiteral("cannot read the file")});
            if (!report(file)) {
                summary.cancelled = true;
                return summary;
            }
            continue;
        }
        OriginalRecord old;
        QString error;
        if (m_store->FindByPath(w.record.path, &old, &error)) {
            if (old.size == w.record.size && old.mtimeNs == w.record.mtimeNs
                && old.descriptorVersion == kDescriptorVersion) {
                ++summary.unchanged;
                if (!report(file)) {
                    summary.cancelled = true;
                    return summary;
                }
                continue;
            }
            w.update = true;
        } else if (!error.isEmpty()) {
            summary.error = error;
            return summary;
        }
        work.push_back(std::move(w));
    }

    // Workers decode and describe; this thread writes, in order of completion.
    const int threads = std::max(1, std::min<int>(options.threads > 0 ? options.threads
                                                                      : static_cast<int>(std::thread::hardware_concurrency()),
                                        static_cast<int>(work.size())));
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<size_t> finished;
    int running = work.empty() ? 0 : threads;
    std::vector<std::thread> workers;
    for (int t = 0; t < running; ++t) {
        workers.emplace_back([&] {
            for (size_t i; !stop && (i = next++) < work.size();) {
                Work& w = work[i];
                QByteArray data;
                RasterImage working;
                QSize full;
                try {
                    if (ReadWhole(w.file, &data, &w.error) && DecodeWorking(data, &working, &full, &w.error)) {
                        w.record.sha256 = Sha256(data);
                        w.record.width = full.width();
                        w.record.height = full.height();
                        const Fingerprint f = ComputeFingerprint(working);
                        w.record.global = f.global;
                        w.record.features = QByteArray(reinterpret_cast<const char*>(f.local.data()),
                            static_cast<qsizetype>(f.local.size()));
                        w.record.descriptorVersion = kDescriptorVersion;
                    }
                } catch (const std::bad_alloc&) {
                    w.error = QStringLiteral("not enough memory");
                }
                const std::lock_guard<std::mutex> lock(mutex);
                finished.push_back(i);
                ready.notify_one();
            }
            const std::lock_guard<std::mutex> lock(mutex);
            --running;
            ready.notify_one();
        });
    }

    // Files finished after a stop are still written: their work is done.
    QString error;
    bool inTransaction = false;
    QElapsedTimer sinceCommit;
    for (;;) {
        size_t i = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [&] { return !finished.empty() || running == 0; });
            if (finished.empty())
                break;
            i = finished.front();
            finished.pop_front();
        }
        Work& w = work[i];
        if (!w.error.isEmpty()) {
            summary.failures.push_back({w.file, w.error});
        } else if (summary.error.isEmpty()) {
            if (!inTransaction) {
                if (!m_store->Begin(&error)) {
                    summary.error = error;
                    stop = true;
                    continue;
                }
                inTransaction = true;
                sinceCommit.start();
            }
            if (!m_store->Put(w.record, &error)) {
                summary.error = error;
                stop = true;
                continue;
            }
            ++(w.update ? summary.updated : summary.added);
            if (sinceCommit.elapsed() >= kCommitMilliseconds) {
                inTransaction = false;
                if (!m_store->Commit(&error)) {
                    summary.error = error;
                    stop = true;
                }
            }
        }
        if (!stop && !report(w.file)) {
            summary.cancelled = true;
            stop = true;
        }
    }
    for (std::thread& t : workers)
        t.join();
    if (inTransaction && !m_store->Commit(&error) && summary.error.isEmpty())
        summary.error = error;
    return summary;
}

namespace {

// The quality a format's encoder wrote with, its default when none was
// chosen; -1 for the lossless formats.
int EncoderQuality(const QString& format, const SaveOptions& save)
{
    const auto chosen = [](int value, int fallback) { return value >= 0 ? value : fallback; };
    if (format == QLatin1String("jpg") || format == QLatin1String("jpeg"))
        return chosen(save.jpegQuality, 75);
    if (format == QLatin1String("webp"))
        return save.webpLossless ? -1 : chosen(save.webpQuality, 90);
    if (format == QLatin1String("avif"))
        return chosen(save.avifQuality, 80);
    if (format == QLatin1String("heic") || format == QLatin1String("heif"))
        return chosen(save.heicQuality, 85);
    return -1;
}

QDateTime Utc(std::int64_t seconds)
{
    return seconds > 0 ? QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC) : QDateTime();
}

}  // namespace

ExportEntry Catalog::Entry(const ExportRecord& r) const
{
    return {ResolvedPath(r.path), r.path, r.sha256.toHex(), r.size, r.format, r.quality, QSize(r.width, r.height),
        r.resizedTo, Utc(r.exportedOn), r.invisible, r.watermarkSha256.toHex(), r.visibleText, r.logoSha256.toHex()};
}

CatalogEntry Catalog::Entry(const OriginalRecord& r) const
{
    return {ResolvedPath(r.path), r.path, r.size, r.mtimeNs, r.sha256.toHex(), QSize(r.width, r.height), Utc(r.addedOn), {}};
}

bool Catalog::List(std::vector<CatalogEntry>* entries, QString* error) const
{
    std::vector<OriginalRecord> records;
    std::vector<ExportRecord> exports;
    if (!m_store->ListRecords(&records, error) || !m_store->ListExports(&exports, error))
        return false;
    std::unordered_map<std::int64_t, std::vector<ExportEntry>> byOriginal;
    for (const ExportRecord& e : exports)
        byOriginal[e.original].push_back(Entry(e));
    for (const OriginalRecord& r : records) {
        entries->push_back(Entry(r));
        const auto found = byOriginal.find(r.id);
        if (found != byOriginal.end())
            entries->back().exports = std::move(found->second);
    }
    return true;
}

bool Catalog::Find(const QString& originalFile, OriginalRecord* record, QString* error) const
{
    if (m_store->FindByPath(StoredPath(originalFile), record, error))
        return true;
    if (!error->isEmpty())
        return false;
    // Moved or copied elsewhere: the same bytes are the same original.
    FileDigest digest;
    QString why;
    if (!Digest(originalFile, &digest, &why))
        return false;
    return m_store->FindBySha256(QByteArray::fromHex(digest.sha256), record, error);
}

bool Catalog::History(const QString& originalFile, CatalogEntry* entry, QString* error) const
{
    OriginalRecord record;
    std::vector<ExportRecord> exports;
    if (!Find(originalFile, &record, error) || !m_store->ExportsOf(record.id, &exports, error))
        return false;
    *entry = Entry(record);
    for (const ExportRecord& e : exports)
        entry->exports.push_back(Entry(e));
    return true;
}

bool Catalog::ExportLongSides(const QString& originalFile, std::vector<int>* longSides, QDateTime* addedOn,
    QString* error) const
{
    // One look-up for both: an original found by its bytes is hashed once.
    CatalogEntry entry;
    if (!History(originalFile, &entry, error))
        return false;
    *addedOn = entry.addedOn;
    longSides->clear();
    for (const ExportEntry& e : entry.exports)
        longSides->push_back(e.LongSide());
    std::sort(longSides->begin(), longSides->end(), std::greater<int>());
    longSides->erase(std::unique(longSides->begin(), longSides->end()), longSides->end());
    return true;
}

bool Catalog::AddedOn(const QString& originalFile, QDateTime* addedOn, QString* error) const
{
    OriginalRecord record;
    if (!Find(originalFile, &record, error))
        return false;
    *addedOn = Utc(record.addedOn);
    return true;
}

RecordSummary Catalog::RecordExports(const std::vector<ExportMade>& exports, const ExportSettingsOnRecord& settings)
{
    RecordSummary summary;
    // The marks' files are hashed once: the text of a visible mark is public
    // and kept as it is; of the invisible mark only the watermark image.
    ExportRecord common;
    common.resizedTo = settings.resizedTo;
    common.invisible = !settings.marks.watermarkPath.isEmpty();
    common.visibleText = settings.marks.visibleText;
    for (const auto& [file, hash] : {std::pair{settings.marks.watermarkPath, &common.watermarkSha256},
             std::pair{settings.marks.logoPath, &common.logoSha256}}) {
        if (file.isEmpty())
            continue;
        FileDigest digest;
        if (!Digest(file, &digest, &summary.error)) {
            summary.error = file + QStringLiteral(": ") + summary.error;
            return summary;
        }
        *hash = QByteArray::fromHex(digest.sha256);
    }

    // Originals not in the catalog yet are added first (an original that
    // changed since is described again).
    QStringList originals;
    for (const ExportMade& e : exports)
        originals.append(e.original);
    originals.removeDuplicates();
    const AddSummary added = Add(originals, {});
    summary.originalsAdded = added.added;
    summary.failures = added.failures;
    if (!added.error.isEmpty()) {
        summary.error = added.error;
        return summary;
    }

    QString error;
    if (!m_store->Begin(&error)) {
        summary.error = error;
        return summary;
    }
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    for (const ExportMade& e : exports) {
        OriginalRecord original;
        if (!m_store->FindByPath(StoredPath(e.original), &original, &error)) {
            if (!error.isEmpty())
                break;
            continue;  // the original could not be added: its failure is reported
        }
        ExportRecord r = common;
        r.original = original.id;
        r.path = StoredPath(e.output);
        r.exportedOn = now;
        r.format = QFileInfo(e.output).suffix().toLower();
        r.quality = EncoderQuality(r.format, settings.save);
        FileDigest digest;
        QString why;
        QFile file;
        QSize size;
        if (!Stat(e.output, &r.size, &r.mtimeNs) || !OpenByBytes(e.output, &file, &why)
            || !DigestFile(e.output, &digest, &why, Readable(file)) || !(size = ReadImageSize(Readable(file))).isValid()) {
            summary.failures.push_back({e.output, why.isEmpty() ? QStringLiteral("cannot read the export") : why});
            continue;
        }
        r.sha256 = QByteArray::fromHex(digest.sha256);
        r.size = digest.size;
        r.width = size.width();
        r.height = size.height();
        if (!m_store->PutExport(r, &error))
            break;
        ++summary.recorded;
    }
    if (!error.isEmpty()) {
        m_store->Rollback();
        summary.error = error;
        summary.recorded = 0;
        return summary;
    }
    if (!m_store->Commit(&error))
        summary.error = error;
    return summary;
}

bool Catalog::Remove(const QStringList& paths, bool missing, int* removed, QString* error)
{
    *removed = 0;
    m_loaded.reset();
    std::vector<OriginalRecord> records;
    if (!m_store->ListRecords(&records, error))
        return false;
    std::vector<QString> exact, folders;
    for (const QString& p : paths) {
        const QString stored = StoredPath(p);
        if (QFileInfo(p).isDir() || p.endsWith(QLatin1Char('/')))
            folders.push_back(stored.endsWith(QLatin1Char('/')) ? stored : stored + QLatin1Char('/'));
        else
            exact.push_back(stored);
    }
    if (!m_store->Begin(error))
        return false;
    for (const OriginalRecord& r : records) {
        std::int64_t size = 0, time = 0;
        const bool hit = std::find(exact.begin(), exact.end(), r.path) != exact.end()
            || std::any_of(folders.begin(), folders.end(), [&r](const QString& f) { return r.path.startsWith(f); })
            || (missing && !Stat(ResolvedPath(r.path), &size, &time));
        if (!hit)
            continue;
        if (!m_store->RemovePath(r.path, error))
            return false;
        ++*removed;
    }
    return m_store->Commit(error);
}

namespace {

// Whether a file on record is still the one recorded: gone, changed or
// (nullopt) as it was. The SHA-256 is computed when the size is the same
// but the time moved, or always with hashAll.
std::optional<CheckFinding::Kind> Compare(const QString& path, std::int64_t size, std::int64_t mtimeNs,
    const QByteArray& sha256, bool hashAll)
{
    std::int64_t nowSize = 0, nowTime = 0;
    if (!Stat(path, &nowSize, &nowTime))
        return CheckFinding::Kind::Gone;
    if (nowSize != size)
        return CheckFinding::Kind::Changed;
    if (nowTime == mtimeNs && !hashAll)
        return std::nullopt;
    FileDigest digest;
    QString why;
    if (!Digest(path, &digest, &why))
        return CheckFinding::Kind::Gone;
    if (digest.sha256 != sha256.toHex())
        return CheckFinding::Kind::Changed;
    return std::nullopt;
}

}  // namespace

bool Catalog::Check(bool hashAll, std::vector<CheckFinding>* findings, QString* error) const
{
    std::vector<OriginalRecord> records;
    std::vector<ExportRecord> exports;
    if (!m_store->ListRecords(&records, error) || !m_store->ListExports(&exports, error))
        return false;
    for (const OriginalRecord& r : records) {
        const QString path = ResolvedPath(r.path);
        if (const auto kind = Compare(path, r.size, r.mtimeNs, r.sha256, hashAll))
            findings->push_back({*kind, path, false});
    }
    for (const ExportRecord& e : exports) {
        const QString path = ResolvedPath(e.path);
        if (const auto kind = Compare(path, e.size, e.mtimeNs, e.sha256, hashAll))
            findings->push_back({*kind, path, true});
    }
    return true;
}

QString Catalog::CheckDatabase() const
{
    return m_store->QuickCheck();
}

bool Catalog::LoadIndex(QString* error) const
{
    if (m_loaded)
        return true;
    auto loaded = std::make_unique<Loaded>();
    std::vector<std::uint8_t> descriptors;
    std::vector<std::uint32_t> starts = {0};
    const bool ok = m_store->ForEachRecord(
        [&](OriginalRecord&& r) {
            const int n = static_cast<int>(r.features.size() / kFeatureBytes);
            loaded->entries.push_back({r.id, r.path, r.sha256.toHex(), QSize(r.width, r.height), r.global, n, r.addedOn});
            descriptors.insert(descriptors.end(), r.features.constData(),
                r.features.constData() + static_cast<qsizetype>(n) * kFeatureBytes);
            starts.push_back(starts.back() + static_cast<std::uint32_t>(n));
        },
        error);
    if (!ok)
        return false;
    loaded->index.Build(std::move(descriptors), std::move(starts));
    m_loaded = std::move(loaded);
    return true;
}

std::size_t Catalog::IndexMemoryBytes() const
{
    return m_loaded ? m_loaded->index.MemoryBytes() : 0;
}

int Catalog::Count() const
{
    return m_loaded ? static_cast<int>(m_loaded->entries.size()) : 0;
}

namespace {

// How much the descriptors say for one original, 0..1: its share of
// votes (a copy's features find their original by the dozen; unrelated
// pictures collect one or two) and the global descriptors' nearness.
double Preselection(int votes, int globalDistance)
{
    const double local = std::min(1.0, votes / 40.0);
    const double global = std::clamp(1.0 - globalDistance / 24.0, 0.0, 1.0);
    return std::max(local, global) + 0.001 * std::min(local, global);
}

// Signs of a copy: local features that found the original by the dozen
// (among 10,000 generated originals copies drew 20 to 500 votes, unrelated
// pictures at most 4; in a catalog of a few similar photos unrelated ones
// drew up to 23 beside the copy's 400, hence also a share of the most
// votes), or a global descriptor near the suspect's (a whole picture
// resized, recompressed or mirrored; unrelated photos lay 10 or more apart).
constexpr int kPromisingVotes = 8;
constexpr int kPromisingShareOfMostVotes = 4;  // at least 1/4 of them
constexpr int kPromisingGlobalDistance = 8;

// A registration that makes the suspect resemble the original this much
// found the pictures' common geometry, whether or not it is a copy.
constexpr double kCopyCorrelation = 0.6;
// A match whose patches agree this fully leaves nothing to beat it.
constexpr double kSettledAgreement = 0.99;

bool Promising(int votes, int mostVotes, int globalDistance)
{
    return (votes >= kPromisingVotes && votes * kPromisingShareOfMostVotes >= mostVotes)
        || globalDistance <= kPromisingGlobalDistance;
}

// The export a matched copy most likely came from: one whose long side the
// copy has, or onto whose grid the registration maps it (within 1 %, about
// what registration's scale is known to); the nearest, the latest of equals.
const ExportRecord* LikelyExport(const std::vector<ExportRecord>& exports, QSize suspect, QSize original,
    const AlignmentResult& transform)
{
    constexpr double kTolerance = 0.01;
    const int suspectLong = std::max(suspect.width(), suspect.height());
    const double mapped = transform.scale > 0 ? std::max(original.width(), original.height()) / transform.scale : 0;
    const ExportRecord* best = nullptr;
    double bestGap = 0;
    for (const ExportRecord& e : exports) {
        const int side = std::max(e.width, e.height);
        if (side <= 0)
            continue;
        const double gap = side == suspectLong ? 0.0 : std::abs(mapped - side) / side;
        if (gap > kTolerance)
            continue;
        if (!best || gap < bestGap || (gap == bestGap && e.exportedOn > best->exportedOn)) {
            best = &e;
            bestGap = gap;
        }
    }
    return best;
}

}  // namespace

bool Identify(const RasterImage& suspect, const std::vector<const Catalog*>& catalogs, const IdentifyOptions& options,
    std::vector<Candidate>* candidates, QString* error)
{
    candidates->clear();
    if (suspect.IsNull())
        return true;
    const RasterImage working = WorkingCopy(suspect);
    const QSize suspectSize(suspect.GetWidth(), suspect.GetHeight());
    const Fingerprint straight = ComputeFingerprint(working);
    const Fingerprint mirrored = ComputeMirroredFingerprint(working);

    // Preselection over every catalog, from memory.
    std::vector<Candidate> pool;
    for (const Catalog* catalog : catalogs) {
        if (!catalog->LoadIndex(error)) {
            *error = catalog->Path() + QStringLiteral(": ") + *error;
            return false;
        }
        const Catalog::Loaded& loaded = *catalog->m_loaded;
        // Both readings at once: each lookup waits on memory on its own core.
        std::unordered_map<int, int> votes, mirroredVotes;
        std::array<std::exception_ptr, 2> failures;
        const auto vote = [&](const Fingerprint& f, std::unordered_map<int, int>* to, std::exception_ptr* failure) {
            try {
                loaded.index.Vote(f.local.data(), f.LocalCount(), to);
            } catch (...) {
                *failure = std::current_exception();
            }
        };
        std::thread other(vote, std::cref(mirrored), &mirroredVotes, &failures[1]);
        vote(straight, &votes, &failures[0]);
        other.join();
        for (const std::exception_ptr& failure : failures)
            if (failure)
                std::rethrow_exception(failure);
        for (const auto& [owner, n] : mirroredVotes)
            votes[owner] = std::max(votes[owner], n);
        // Scores for every original, then only the best few made candidates.
        struct Scored {
            double preselection;
            int votes, distance;
            size_t entry;
        };
        std::vector<Scored> scored(loaded.entries.size());
        for (size_t i = 0; i < loaded.entries.size(); ++i) {
            const Catalog::Loaded::Entry& e = loaded.entries[i];
            const int distance = std::min(HammingDistance(e.global, straight.global), HammingDistance(e.global, mirrored.global));
            const auto v = votes.find(static_cast<int>(i));
            const int n = v == votes.end() ? 0 : v->second;
            scored[i] = {Preselection(n, distance), n, distance, i};
        }
        const size_t kept = std::min(scored.size(), static_cast<size_t>(std::max(0, options.top)));
        std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(kept), scored.end(),
            [](const Scored& a, const Scored& b) {
                return a.preselection != b.preselection ? a.preselection > b.preselection : a.entry < b.entry;
            });
        for (size_t i = 0; i < kept; ++i) {
            const Catalog::Loaded::Entry& e = loaded.entries[scored[i].entry];
            Candidate c;
            c.votes = scored[i].votes;
            c.globalDistance = scored[i].distance;
            c.preselection = scored[i].preselection;
            c.path = catalog->ResolvedPath(e.stored);
            c.catalog = catalog->Path();
            c.sha256 = e.sha256;
            c.dimensions = e.dimensions;
            c.addedOn = Utc(e.addedOn);
            c.row = e.id;
            pool.push_back(std::move(c));
        }
    }
    std::stable_sort(pool.begin(), pool.end(),
        [](const Candidate& a, const Candidate& b) { return a.preselection > b.preselection; });
    if (pool.size() > static_cast<size_t>(options.top))
        pool.resize(static_cast<size_t>(std::max(0, options.top)));

    // Confirmation: each original read at the working size and registered,
    // one after the other: registration spreads its own work over the cores.
    // A candidate without a sign of being a copy is not: registration tries
    // every way before it gives a picture up, and costs the most there.
    int mostVotes = 0;
    for (const Candidate& c : pool)
        mostVotes = std::max(mostVotes, c.votes);
    // Near-duplicates (a burst, frames of one shoot) share their geometry:
    // the map that registered one is refined for the next of the same size
    // instead of searched again. Once a match agrees everywhere, a candidate
    // that would need a search of its own cannot beat it and is left.
    struct Registered {
        std::array<double, 6> map;
        QSize size;
    };
    std::optional<Registered> known;
    bool settled = false;
    int done = 0;
    for (Candidate& c : pool) {
        if (options.progress && !options.progress(done++, static_cast<int>(pool.size()))) {
            *error = QStringLiteral("cancelled");
            return false;
        }
        if (!Promising(c.votes, mostVotes, c.globalDistance))
            continue;
        const bool hinted = known && known->size == c.dimensions;
        if (settled && !hinted)
            continue;
        RasterImage original;
        QSize full;
        try {
            if (!LoadWorkingCopy(c.path, &original, &full, &c.problem))
                continue;
            AlignOptions options;
            if (hinted)
                options.map = &known->map;
            CopyRelation relation = RelateCopy(working, suspectSize, original, full, options);
            if (hinted && relation.correlation < kCopyCorrelation && !settled)
                relation = RelateCopy(working, suspectSize, original, full);
            c.match = relation.confirmed;
            c.score = relation.correlation;
            c.agreement = relation.agreement.share;
            c.patches = relation.agreement.patches;
            c.transform = relation.transform;
            if (relation.correlation >= kCopyCorrelation && !known)
                known = Registered{relation.transform.map, full};
            settled = settled || (relation.confirmed && relation.agreement.share >= kSettledAgreement);
        } catch (const std::bad_alloc&) {
            c.problem = QStringLiteral("not enough memory");
        }
    }
    if (options.progress && !options.progress(done, static_cast<int>(pool.size()))) {
        *error = QStringLiteral("cancelled");
        return false;
    }
    for (Candidate& c : pool) {
        if (!c.match)
            continue;
        const auto from = std::find_if(catalogs.begin(), catalogs.end(), [&c](const Catalog* k) { return k->Path() == c.catalog; });
        std::vector<ExportRecord> exports;
        if (!(*from)->m_store->ExportsOf(c.row, &exports, error)) {
            *error = c.catalog + QStringLiteral(": ") + *error;
            return false;
        }
        if (const ExportRecord* e = LikelyExport(exports, suspectSize, c.dimensions, c.transform))
            c.likelyExport = (*from)->Entry(*e);
    }
    // Matches first, then by score; the descriptors break ties (among
    // candidates that could not be registered, all 0).
    std::stable_sort(pool.begin(), pool.end(), [](const Candidate& a, const Candidate& b) {
        if (a.match != b.match)
            return a.match;
        if (a.match && a.agreement != b.agreement)
            return a.agreement > b.agreement;
        if (a.score != b.score)
            return a.score > b.score;
        return a.preselection > b.preselection;
    });
    *candidates = std::move(pool);
    return true;
}

QString DescribeTransform(const AlignmentResult& a)
{
    return QStringLiteral("scale %1, angle %2, shift %3 %4%5")
        .arg(a.scale, 0, 'f', 3)
        .arg(a.angleDegrees, 0, 'f', 1)
        .arg(a.shiftX, 0, 'f', 0)
        .arg(a.shiftY, 0, 'f', 0)
        .arg(a.mirrored ? QStringLiteral(", mirrored") : QString());
}

}  // namespace imprimo::catalog
