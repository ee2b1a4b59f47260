// One open image file: the host image, its path and title, the modified flag,
// and the open, save and save-changes sequences. Views watch it through
// signals and never own it.
#pragma once

#include "filerules.h"
#include "rasterimage.h"
#include "verdict.h"
#include "visiblemark.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

class CImagePatchCommand;
class QUndoStack;
class QWidget;

// What the watermark commands take: the window's dialogs fill them in.
struct CVisibleMarkRequest {
    QString watermarkPath;  // unused when the mark is text
    imprimo::VisibleMarkOptions options;
    int intensity = 0;
};

struct CInvisibleEmbedRequest {
    QString watermarkPath;
    QString key;
};

struct CVerifyRequest {
    QString originalPath;
    QString watermarkPath;
    QString key;
    bool align = false;
    int markLongSide = 0;            // the long side the mark was made at; 0: not known
    std::vector<int> exportLongSides;  // long sides this original was exported at, as recorded
};

// What a command reports: whether it did its work (changed the host image,
// or made the inputs ready), and what the user is to be told, in that order
// (a failed payload build says the builder's message, then the command's).
struct CCommandOutcome {
    bool done = false;
    QStringList messages;
};

// Everything a verification needs besides the suspect: loaded and built on
// the GUI thread, then handed to Verify wherever it runs.
struct CVerificationInputs {
    imprimo::RasterImage original;
    std::string payload;
    imprimo::VerifyOptions options;
};

// The quality of each lossy format a save writes. The defaults are the
// command line's.
struct CSaveQuality {
    int jpeg = 0;  // 1..100, or 0 for the opened photo's own (else 90)
    int webp = 90;
    bool webpLossless = false;
    int avif = 80;
    int heic = 85;
};

class CImprimoDoc : public QObject {
    Q_OBJECT

public:
    explicit CImprimoDoc(QObject* parent = nullptr);
    ~CImprimoDoc() override;

    // Null for a document made by New and until an open succeeds.
    imprimo::RasterImage* GetImage() const { return m_pImage.get(); }

    bool OnNewDocument(const QString& title);
    // Reads the file; on failure the outcome says why and nothing changed.
    imprimo::FileOutcome OnOpenDocument(const QString& path);

    // The encoder's options for a save: the qualities of File > Save Quality
    // (the encoder the file name picks takes its own) and the program's
    // copyright.
    imprimo::SaveOptions GetSaveOptions() const;
    // After the image was written to `path` (by the caller, on any thread).
    void OnDocumentSaved(const QString& path);
    // A file this document was read from or saved to before any mark, while
    // the image now carries one that is not saved: non-blind verification
    // needs that file, so writing over it takes an explicit answer.
    bool IsUnmarkedOriginal(const QString& path) const;
    // The name Save As proposes: after a watermark, the original's name with
    // "-marked", and .png after an invisible mark.
    QString GetProposedSaveName() const;

    const QString& GetPathName() const { return m_strPathName; }
    void SetPathName(const QString& path);
    const QString& GetTitle() const { return m_strTitle; }
    void SetTitle(const QString& title);

    bool IsModified() const { return m_bModified; }
    // False also marks the undo history's current step as the saved one.
    void SetModifiedFlag(bool bModified = true);

    // Undo and Redo of the watermark commands; the modified flag follows
    // whether the current step is the saved one.
    bool CanUndo() const;
    bool CanRedo() const;
    QString GetUndoText() const;
    QString GetRedoText() const;
    void OnEditUndo();
    void OnEditRedo();
    const QUndoStack* GetUndoStack() const { return m_pUndoStack.get(); }
    // Undo memory per document; older steps drop beyond it.
    static constexpr qint64 kDefaultUndoMemory = qint64(512) << 20;
    static void SetUndoMemoryLimit(qint64 bytes);

    // File > Save Quality: one setting per lossy format, kept for the next
    // start. JPEG: 1..100, or 0 for the source's own quality (else 90).
    static constexpr int kDefaultJpegQuality = 90;
    static CSaveQuality GetSaveQualitySetting();
    static void SetSaveQualitySetting(const CSaveQuality& quality);
    // The quality a save to a JPEG name (.jpg, .jpeg, .jpe, .jfif) uses now.
    int GetJpegQuality() const;
    // File > Properties: the copyright every save writes (empty: none added).
    static QString GetCopyrightSetting();
    static void SetCopyrightSetting(const QString& copyright);

    // Asks every view to repaint from the host image.
    void UpdateAllViews();

    // Views register themselves; the document ends with its last view.
    void AddView(QWidget* view);
    void RemoveView(QWidget* view);
    int GetViewCount() const { return m_nViews; }

    // Watermark menu commands, with what their dialogs gathered.
    CCommandOutcome ApplyVisibleMark(const CVisibleMarkRequest& request);
    CCommandOutcome ApplyInvisibleMark(const CInvisibleEmbedRequest& request);
    // Loads the original and builds the payload; the caller runs Verify on
    // the host image with *inputs. No change to the document.
    CCommandOutcome PrepareVerification(const CVerifyRequest& request, CVerificationInputs* inputs) const;

signals:
    void ImageUpdated();
    void UndoStateChanged();
    void ModifiedChanged(bool modified);
    void TitleChanged(const QString& title);
    void PathNameChanged(const QString& path);
    void ViewCountChanged(int count);
    void LastViewClosed(CImprimoDoc* doc);

private:
    void PushCommand(CImagePatchCommand* command);
    void TrimUndoMemory();
    void AttachUndoStack(std::unique_ptr<QUndoStack> stack);
    bool HasInvisibleMark() const;
    // No watermark step applied: the pixels are the file's as read.
    bool IsUnmarked() const;

    std::unique_ptr<imprimo::RasterImage> m_pImage;
    std::unique_ptr<QUndoStack> m_pUndoStack;
    // The files read or saved while unmarked: Save asks before writing over them.
    QStringList m_unmarkedPaths;
    bool m_bMarked = false;
    // Steps that left the history for memory; an invisible one still counts.
    bool m_bDroppedInvisible = false;
    bool m_bDroppedSteps = false;
    // The quality the source file was written at when it was a JPEG, else -1.
    int m_nSourceJpegQuality = -1;
    QString m_strPathName;
    QString m_strTitle;
    bool m_bModified = false;
    int m_nViews = 0;
};
