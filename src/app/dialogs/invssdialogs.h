// The dialogs of the invisible watermark: "Embed a Non Blind Watermark"
// (watermark and key) and "Extract an Invisible Watermark" (original image,
// watermark and key).
#pragma once

#include <QDialog>
#include <QSize>
#include <QString>

class QCheckBox;
class QLineEdit;
class QSpinBox;
class QPushButton;

class CInvSSDialog : public QDialog {
    Q_OBJECT

public:
    explicit CInvSSDialog(QWidget* parent = nullptr);

    QLineEdit* m_editWatermark = nullptr;
    QString m_strWatermarkPath;
    QString m_strKey;
    QLineEdit* m_editKey = nullptr;
    // Shows the key as typed; off at every start.
    QCheckBox* m_checkShowKey = nullptr;
    // Masked; must equal the key before EMBED proceeds.
    QLineEdit* m_editConfirmKey = nullptr;

public slots:
    void OnBrowseWatermark();
    void OnBnClickedOk();
};

class CInvSSExDialog : public QDialog {
    Q_OBJECT

public:
    explicit CInvSSExDialog(QWidget* parent = nullptr);

    QLineEdit* m_editOriginal = nullptr;
    QLineEdit* m_editWatermark = nullptr;
    QString m_strOriginalPath;
    QString m_strWatermarkPath;
    QString m_strKey;
    QLineEdit* m_editKey = nullptr;
    // Align a suspect of another size, or one not found as it is, with the
    // original before extracting; then the sizes need not agree.
    QCheckBox* m_checkAlign = nullptr;
    bool m_bAlign = true;
    // The long side the original was resized to before it was marked (an
    // export's), when known: that grid alone is compared. 0: not known.
    QSpinBox* m_spinMarkLongSide = nullptr;
    int m_nMarkLongSide = 0;
    // A catalog whose record of this original's exports gives the long
    // sides to compare on first; remembered between runs. Empty: none.
    QLineEdit* m_editCatalog = nullptr;
    QString m_strCatalogPath;

    // The suspect image's size: an original of another size is refused in
    // the dialog. Without it the command alone checks.
    void SetSuspectSize(const QSize& size) { m_suspectSize = size; }

public slots:
    void OnBrowseOriginal();
    void OnBrowseWatermark();
    void OnBrowseCatalog();
    void OnBnClickedOk();

private:
    // Whether the original must have the suspect's size: the one condition
    // that decides if the check below runs at all.
    bool DimensionsMustAgree() const { return m_suspectSize.isValid() && !m_bAlign; }
    // Shows the message and returns false when the chosen original's size
    // differs from the suspect's.
    bool CheckOriginalSize();

    QSize m_suspectSize;
};
