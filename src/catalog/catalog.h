// A catalog of originals: finds which of many photos a copy found in the
// wild was made from. It keeps, per original, where the file is, what it
// was (size, time, SHA-256) and descriptors to find it by; identification
// preselects by the descriptors and confirms by registration.
#pragma once

#include "alignment.h"
#include "rasterimage.h"

#include <QByteArray>
#include <QDateTime>
#include <QSize>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace imprimo::catalog {

class CatalogStore;
class FeatureIndex;
struct ExportRecord;
struct OriginalRecord;

struct AddProgress {
    int done = 0;   // files looked at so far (added, updated, unchanged or failed)
    int total = 0;
    QString path;   // the file just done
};

struct AddOptions {
    bool recursive = false;  // into the folders' subfolders
    int threads = 0;         // files decoded at once; 0: one per core
    // Called on the calling thread after each file; false stops the add
    // (what is done so far stays in the catalog).
    std::function<bool(const AddProgress&)> progress;
};

struct FileProblem {
    QString path;
    QString reason;
};

struct AddSummary {
    int added = 0;
    int updated = 0;    // in the catalog before, but changed since
    int unchanged = 0;  // same size and time: skipped
    std::vector<FileProblem> failures;
    bool cancelled = false;
    QString error;      // the catalog itself failed; the add stopped
};

// An export of an original on record: what `apply --catalog` wrote.
struct ExportEntry {
    QString path;    // where the file is: the stored path resolved
    QString stored;  // as stored: relative to the catalog's folder when below it
    QByteArray sha256;  // hexadecimal
    std::int64_t size = 0;
    QString format;     // extension, lower case
    int quality = -1;   // 0..100; -1 for a lossless format
    QSize dimensions;
    int resizedTo = 0;  // the long edge asked for; 0 when the photo kept its size
    QDateTime date;     // when it was written (UTC)
    bool invisible = false;
    QByteArray watermarkSha256;  // hexadecimal; empty without the invisible mark
    QString visibleText;         // the visible text mark
    QByteArray logoSha256;       // hexadecimal, of the visible logo's file
    int LongSide() const { return std::max(dimensions.width(), dimensions.height()); }
};

struct CatalogEntry {
    QString path;    // where the file is: the stored path resolved
    QString stored;  // as stored: relative to the catalog's folder when below it
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    QByteArray sha256;  // hexadecimal
    QSize dimensions;
    QDateTime addedOn;  // UTC; invalid when the catalog did not keep it then
    std::vector<ExportEntry> exports;  // by path
};

struct CheckFinding {
    enum class Kind { Gone, Changed };
    Kind kind = Kind::Gone;
    QString path;
    bool isExport = false;  // an export on record rather than an original
};

// The marks an export carries, as they are recorded: never the key.
struct ExportMarks {
    QString watermarkPath;  // the invisible mark's 1-bit image; empty: no invisible mark
    QString visibleText;    // a visible text mark
    QString logoPath;       // a visible logo mark
};

// One export written, to be put on record.
struct ExportMade {
    QString original;  // the file the export was made from
    QString output;    // the file written
};

struct ExportSettingsOnRecord {
    ExportMarks marks;
    int resizedTo = 0;  // the long edge asked for; 0: none
    SaveOptions save;   // the encoder's options, for the quality of each format
};

struct RecordSummary {
    int recorded = 0;  // exports put on record
    int originalsAdded = 0;  // originals that were not in the catalog yet
    std::vector<FileProblem> failures;
    QString error;  // the catalog itself failed
};

struct Candidate {
    QString path;        // the original's file, resolved
    QString catalog;     // the catalog file that listed it
    QByteArray sha256;   // hexadecimal, as catalogued
    QSize dimensions;
    // Preselection: local features of the suspect that found this
    // original, and the global descriptors' distance (0..64, mirror
    // included; unrelated pictures lie around 32).
    int votes = 0;
    int globalDistance = 64;
    double preselection = 0.0;
    // Confirmation by registration at the working size.
    bool match = false;
    // Correlation with the original over the part covered: registered, or
    // scaled onto the whole picture when no transform was found; 0 when
    // neither compared. Ranks candidates; only `match` tells a copy.
    double score = 0.0;
    // Share of the textured patches (0..1) that, once registered, sit where
    // the map puts them and correlate: a copy's agree nearly all, another
    // frame of the scene's do not. Ranks the matches; 0 when not compared.
    double agreement = 0.0;
    int patches = 0;  // the textured patches compared
    AlignmentResult transform;  // suspect -> original, meaningful when match
    QString problem;     // why the original could not be read, if it could not
    QDateTime addedOn;   // when the original was catalogued; invalid when unknown
    // The export on record this copy most likely came from (a match whose
    // size or registration fits an export's grid); empty path when none.
    ExportEntry likelyExport;
    std::int64_t row = 0;  // the original's row in its catalog
};

struct IdentifyOptions {
    int top = 5;  // candidates confirmed and returned
    // Called before each candidate is confirmed (done of total) and once at
    // the end, on the thread that runs Identify; false stops the search:
    // Identify then fails with *error "cancelled".
    std::function<bool(int done, int total)> progress;
};

class Catalog {
public:
    // Opens the catalog file; for writing it is created when missing.
    // Refused with one line in *error: missing, not a catalog, damaged,
    // written by a newer version.
    static std::unique_ptr<Catalog> Open(const QString& path, bool write, QString* error);
    ~Catalog();
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;

    QString Path() const { return m_path; }
    QString JournalMode() const;

    // Adds image files and folders (their image files); files already
    // catalogued with the same size and time are skipped, so an interrupted
    // add resumes where it stopped.
    AddSummary Add(const QStringList& paths, const AddOptions& options);
    bool List(std::vector<CatalogEntry>* entries, QString* error) const;
    // Removes the entries of the given files, or of every file below given
    // folders; with `missing` also every entry whose file is gone.
    bool Remove(const QStringList& paths, bool missing, int* removed, QString* error);
    // Entries whose file is gone, or whose size or SHA-256 differs (the
    // SHA-256 is computed when the size or time differs, or for every file
    // with hashAll). Does not search for moved files.
    bool Check(bool hashAll, std::vector<CheckFinding>* findings, QString* error) const;
    // The SQLite file's own consistency check: "ok" or the first problem.
    QString CheckDatabase() const;

    // Puts exports on record against their originals: an original not yet
    // in the catalog is added first. Each output is read back for its
    // SHA-256, size and pixels.
    RecordSummary RecordExports(const std::vector<ExportMade>& exports, const ExportSettingsOnRecord& settings);

    // What the catalog holds of an original file, found by its path or, when
    // it moved, by its SHA-256: false with an empty *error when it is not
    // catalogued. The long sides of its recorded exports (the grids a mark
    // may have been made on), largest first, without repeats, with the date it
    // was added (invalid when unknown) from the same look-up; or that date alone.
    bool ExportLongSides(const QString& originalFile, std::vector<int>* longSides, QDateTime* addedOn,
        QString* error) const;
    bool AddedOn(const QString& originalFile, QDateTime* addedOn, QString* error) const;
    // Both, with every export on record.
    bool History(const QString& originalFile, CatalogEntry* entry, QString* error) const;

    // Reads every descriptor and builds the in-memory index; the first
    // identification does it otherwise.
    bool LoadIndex(QString* error) const;
    std::size_t IndexMemoryBytes() const;
    int Count() const;

    // The stored form of a path, and back.
    QString StoredPath(const QString& file) const;
    QString ResolvedPath(const QString& stored) const;

private:
    friend bool Identify(const RasterImage&, const std::vector<const Catalog*>&, const IdentifyOptions&,
        std::vector<Candidate>*, QString*);
    Catalog() = default;
    ExportEntry Entry(const ExportRecord& r) const;
    CatalogEntry Entry(const OriginalRecord& r) const;
    bool Find(const QString& originalFile, OriginalRecord* record, QString* error) const;
    struct Loaded;
    QString m_path;
    QString m_folder;
    std::unique_ptr<CatalogStore> m_store;
    mutable std::unique_ptr<Loaded> m_loaded;
};

// The suspect (any size) against one or more catalogs: the originals that
// the descriptors preselect, the top K of them confirmed by registration,
// matches first, then by score. false with *error when a catalog fails.
bool Identify(const RasterImage& suspect, const std::vector<const Catalog*>& catalogs, const IdentifyOptions& options,
    std::vector<Candidate>* candidates, QString* error);

// A match's map in one line, as imprimo-cli identify and Find Original give
// it: "scale 0.500, angle 2.0, shift 12 -3, mirrored".
QString DescribeTransform(const AlignmentResult& transform);

// Decodes an image file reduced to about the working size, for descriptors,
// confirmation and thumbnails. *fullSize: its size at full scale.
bool LoadWorkingCopy(const QString& path, RasterImage* working, QSize* fullSize, QString* error);

}  // namespace imprimo::catalog
