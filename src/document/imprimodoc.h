// One open image file: the host image, its path and title, the modified flag,
// and the open, save and save-changes sequences. Views watch it through
// signals and never own it.
#pragma once

#include "rasterimage.h"

#include <QObject>
#include <QString>

#include <memory>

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

    // Save: into the document's own path, or asks for one first.
    bool DoFileSave();
    // Save As (path empty: ask) ; bReplace makes the new path the document's.
    bool DoSave(const QString& path, bool bReplace = true);
    // Asks "Save changes to %1?" when modified. False means: keep it open.
    bool SaveModified();

    const QString& GetPathName() const { return m_strPathName; }
    void SetPathName(const QString& path);
    const QString& GetTitle() const { return m_strTitle; }
    void SetTitle(const QString& title);

    bool IsModified() const { return m_bModified; }
    void SetModifiedFlag(bool bModified = true);

    // Asks every view to repaint from the host image.
    void UpdateAllViews();

    // Views register themselves; the document ends with its last view.
    void AddView(QWidget* view);
    void RemoveView(QWidget* view);
    int GetViewCount() const { return m_nViews; }

    // Watermark menu commands.
    void OnVisibleWatermark();
    void OnInvisibleEmbed();
    void OnInvisibleExtract();

    // Parent of the document's message boxes and file dialogs.
    static void SetDialogParent(QWidget* parent);

signals:
    void ImageUpdated();
    void ModifiedChanged(bool modified);
    void TitleChanged(const QString& title);
    void PathNameChanged(const QString& path);
    void ViewCountChanged(int count);
    void LastViewClosed(CImprimoDoc* doc);

private:
    std::unique_ptr<imprimo::RasterImage> m_pImage;
    QString m_strPathName;
    QString m_strTitle;
    bool m_bModified = false;
    int m_nViews = 0;
};
