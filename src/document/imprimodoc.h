// One open image file: the host image, its path and title, the modified flag,
// and the open, save and save-changes sequences. Views watch it through
// signals and never own it.
#pragma once

#include "filerules.h"
#include "rasterimage.h"

#include <QObject>
#include <QString>

#include <memory>

class CImagePatchCommand;
class QUndoStack;
class QWidget;

class CImprimoDoc : public QObject {
    Q_OBJECT

public:
    explicit CImprimoDoc(QObject* parent = nullptr);
    ~CImprimoDoc() override;

    // Null for a document made by New and until an open succeeds.
    imprimo::RasterImage* GetImage() const { return m_pImage.get(); }

    bool OnNewDocument(const QString& title);
    bool OnOpenDocument(const QString& path);
    bool OnSaveDocument(const QString& path);

    // Save: into the document's own path, or asks for one first. Over the
    // unmarked original it asks whether to replace it.
    bool DoFileSave();
    // Save As (path empty: ask) ; bReplace makes the new path the document's.
    bool DoSave(const QString& path, bool bReplace = true);
    // The name Save As proposes: after a watermark, the original's name with
    // "-marked", and .png after an invisible mark.
    QString GetProposedSaveName() const;
    // Asks "Save changes to %1?" when modified. False means: keep it open.
    bool SaveModified();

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

    // File > JPEG Quality: 1..100, or 0 for the source's own quality (else 90).
    static constexpr int kDefaultJpegQuality = 90;
    static int GetJpegQualitySetting();
    static void SetJpegQualitySetting(int quality);
    // The quality a save to .jpg uses now.
    int GetJpegQuality() const;
    // File > Properties: the copyright every save writes (empty: none added).
    static QString GetCopyrightSetting();
    static void SetCopyrightSetting(const QString& copyright);

    // Saves that last longer than this show a progress dialog.
    static void SetProgressDelay(int milliseconds);

    // Asks every view to repaint from the host image.
    void UpdateAllViews();

    // Views register themselves; the document ends with its last view.
    void AddView(QWidget* view);
    void RemoveView(QWidget* view);
    int GetViewCount() const { return m_nViews; }

    // Watermark menu commands.
    void OnVisibleWatermark();
    void OnInvisibleEmbed();
    void OnInvisibleExtract() { OnInvisibleExtractFrom(QString()); }
    // The same with the dialog's original filled in (Find Original's "Verify...").
    void OnInvisibleExtractFrom(const QString& originalPath);

    // Parent of the document's message boxes and file dialogs.
    static void SetDialogParent(QWidget* parent);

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
    bool IsUnmarkedOriginal(const QString& path) const;
    bool HasInvisibleMark() const;
    QString AskSaveAsName() const;
    imprimo::FileOutcome SaveWithProgress(const QString& path);

    std::unique_ptr<imprimo::RasterImage> m_pImage;
    std::unique_ptr<QUndoStack> m_pUndoStack;
    // The file as opened, before any mark: Save asks before writing over it.
    QString m_strOriginalPath;
    bool m_bMarked = false;
    // Steps that left the history for memory; an invisible one still counts.
    bool m_bDroppedInvisible = false;
    // The quality the source file was written at when it was a JPEG, else -1.
    int m_nSourceJpegQuality = -1;
    QString m_strPathName;
    QString m_strTitle;
    bool m_bModified = false;
    int m_nViews = 0;
};
