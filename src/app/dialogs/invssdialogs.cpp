/*
 * Builds the form for embedding an invisible watermark and the form for extracting one, and
 * gathers the paths, the key and the options entered. Shared helpers make the fields and buttons
 * and pick or recall the one-bit watermark, with a separate settings group for each dialog. The
 * chosen paths live in string members and the read-only fields only mirror them, so a handler that
 * changes a path also rewrites its field. The confirm handler copies the key out of its field,
 * runs its checks in turn, and remembers paths and accepts only when they all pass. When
 * extracting, the original's size is compared with the suspect's only if SetSuspectSize gave a
 * valid size and alignment is off.
 */
#include "invssdialogs.h"

#include "dialogsettings.h"
#include "dialogwidgets.h"
#include "extraction.h"
#include "filerules.h"
#include "imagesize.h"
#include "openfiledialog.h"
#include "payload.h"
#include "rasterimage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace imprimo;

namespace {

QLineEdit* PathField(QWidget* parent, const char* name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    // Paths only ever come from Browse.
    edit->setReadOnly(true);
    edit->setMinimumWidth(220);
    return edit;
}

QLineEdit* KeyField(QWidget* parent, const char* name = "key")
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setEchoMode(QLineEdit::Password);
    // This limit counts UTF-16 units while KeyIsValid counts UTF-8 bytes, so a key that fits the
    // field can still be too long: with a limit of 56, 30 letters of two bytes each fit but count
    // as 60.
    edit->setMaxLength(static_cast<int>(kMaxKeyLength));
    return edit;
}

// The confirm and cancel buttons, centred under the fields.
QPushButton* AddButtons(QDialog* dialog, QGridLayout* grid, const QString& confirmText)
{
    auto* confirm = new QPushButton(confirmText, dialog);
    confirm->setObjectName(QStringLiteral("confirm"));
    // Enter in a field of the dialog presses this button, so the confirm handler must cope with a
    // half-filled form.
    confirm->setDefault(true);
    // Both constructors find this button again by the object name "cancel" to place it in the tab
    // order; a new name must be changed there too.
    auto* cancel = Button(dialog, QStringLiteral("Cancel"), "cancel");
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(confirm);
    buttons->addWidget(cancel);
    buttons->addStretch();
    // The middle column holds the fields and takes the extra width when the dialog is widened.
    grid->setColumnStretch(1, 1);
    // Constructed with the dialog as parent, this becomes its one top-level layout, so the
    // function can run only once per dialog.
    auto* layout = new QVBoxLayout(dialog);
    layout->addLayout(grid);
    layout->addSpacing(16);
    layout->addLayout(buttons);
    return confirm;
}

const QString kEmbedSettings = QStringLiteral("Embed");
const QString kExtractSettings = QStringLiteral("Extract");
const QString kCatalogKey = QStringLiteral("catalog");
const QString kWatermarkKey = QStringLiteral("watermark");

// Loads the whole image to learn its depth; a file that fails to load counts as not binary.
bool IsBinaryImage(const QString& path)
{
    RasterImage image;
    return image.Load(path) && image.GetBPP() == 1;
}

// Both dialogs choose the watermark alike: a .bmp name is taken, any other
// is ignored; whatever path results must hold a one-bit image.
void BrowseBinaryWatermark(QWidget* parent, const QString& settings, QString* path)
{
    // An empty result returns before the path is touched, so an earlier choice survives.
    const QString chosen = BrowseFrom(parent, kBinaryBitmapFilter, settings, QStringLiteral("watermarkFolder"));
    if (chosen.isEmpty())
        return;
    // The extension is compared in lower case, so "mark.BMP" is taken. With "mark.png" the path
    // keeps its earlier value, which is then checked again below.
    if (GetExtension(chosen).toLower() == QLatin1String("bmp"))
        *path = chosen;
    // Still empty when the first file ever chosen was not a .bmp; there is nothing to load.
    if (path->isEmpty())
        return;
    RasterImage image;
    // Only an image that loads with more than one bit per pixel clears the path; the caller then
    // copies the emptied path into its field.
    if (image.Load(*path) && image.GetBPP() > 1) {
        Warn(parent, QStringLiteral("Watermark Image should be a binary Image"));
        path->clear();
    }
}

// The last run's watermark, while it is still a one-bit bitmap.
QString RememberedBinaryWatermark(const QString& settings)
{
    const QString path = RememberedFile(settings, kWatermarkKey);
    // The extension is tested first, so a file of another type is never loaded. An empty result
    // leaves the field blank at the start.
    return GetExtension(path).toLower() == QLatin1String("bmp") && IsBinaryImage(path) ? path : QString();
}

bool KeyIsValid(const QString& key)
{
    // The length is taken in UTF-8 bytes, not characters: four Cyrillic letters count as 8.
    return IsValidKeyLength(static_cast<std::size_t>(key.toUtf8().size()));
}

}  // namespace

CInvSSDialog::CInvSSDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Embed a Non Blind Watermark"));
    m_editWatermark = PathField(this, "watermarkPath");
    m_editKey = KeyField(this);
    m_editConfirmKey = KeyField(this, "confirmKey");
    m_checkShowKey = new QCheckBox(QStringLiteral("Show key"), this);
    m_checkShowKey->setObjectName(QStringLiteral("showKey"));
    auto* browse = Button(this, QStringLiteral("Browse"), "browseWatermark");

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Select a Binary watermark Image"), this), 0, 0);
    grid->addWidget(m_editWatermark, 0, 1);
    grid->addWidget(browse, 0, 2);
    // The spaces wrap the hint onto a second line in a label of the first column's width.
    auto* keyLabel = new QLabel(QStringLiteral("Type a watermark key          (6-56 characters)"), this);
    keyLabel->setWordWrap(true);
    // Measured in the label's own font, so the wrapped hint stays as wide as the text above it
    // whatever the font size.
    keyLabel->setFixedWidth(keyLabel->fontMetrics().horizontalAdvance(QStringLiteral("Select a Binary watermark Image")));
    grid->addWidget(keyLabel, 1, 0);
    grid->addWidget(m_editKey, 1, 1);
    grid->addWidget(m_checkShowKey, 1, 2);
    auto* confirmLabel = new QLabel(QStringLiteral("Confirm key"), this);
    confirmLabel->setObjectName(QStringLiteral("confirmKeyLabel"));
    grid->addWidget(confirmLabel, 2, 0);
    grid->addWidget(m_editConfirmKey, 2, 1);
    QPushButton* confirm = AddButtons(this, grid, QStringLiteral("EMBED"));
    // The cancel button exists only after AddButtons, so this lookup must follow it. Confirm and
    // cancel lead the order although they sit at the bottom.
    SetTabOrder({confirm, findChild<QPushButton*>(QStringLiteral("cancel")), m_editWatermark, browse, m_editKey,
        m_checkShowKey, m_editConfirmKey});

    // The member is set along with the field because the confirm handler reads the member alone.
    m_strWatermarkPath = RememberedBinaryWatermark(kEmbedSettings);
    m_editWatermark->setText(m_strWatermarkPath);

    connect(browse, &QPushButton::clicked, this, &CInvSSDialog::OnBrowseWatermark);
    connect(confirm, &QPushButton::clicked, this, &CInvSSDialog::OnBnClickedOk);
    // Only the key is shown: the confirmation is typed blind, or it would confirm nothing.
    connect(m_checkShowKey, &QCheckBox::toggled, this, [this](bool show) {
        m_editKey->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
    });
}

void CInvSSDialog::OnBrowseWatermark()
{
    BrowseBinaryWatermark(this, kEmbedSettings, &m_strWatermarkPath);
    // Only the path field is refreshed: a key typed but not yet confirmed stays.
    m_editWatermark->setText(m_strWatermarkPath);
}

void CInvSSDialog::OnBnClickedOk()
{
    // Copied before the checks, so a refused click also leaves its text here; the key counts only
    // once the dialog has been accepted.
    m_strKey = m_editKey->text();
    if (m_strWatermarkPath.isEmpty()) {
        Warn(this, QStringLiteral("Please select a Binary Watermark"));
        return;
    }
    if (!KeyIsValid(m_strKey)) {
        Warn(this, QString::fromLatin1(kInvalidKeyMessage));
        return;
    }
    // Compared last, so a key of the wrong length is reported as such even when the two fields
    // also differ.
    if (m_editConfirmKey->text() != m_strKey) {
        Warn(this, QStringLiteral("The two keys differ"));
        return;
    }
    // Reached only after every check, so a cancelled or refused dialog leaves the remembered
    // watermark as it was.
    RememberValue(kEmbedSettings, kWatermarkKey, m_strWatermarkPath);
    accept();
}

CInvSSExDialog::CInvSSExDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Extract an Invisible Watermark"));
    m_editOriginal = PathField(this, "originalPath");
    m_editWatermark = PathField(this, "watermarkPath");
    m_editKey = KeyField(this);
    auto* browseOriginal = Button(this, QStringLiteral("Browse"), "browseOriginal");
    auto* browseWatermark = Button(this, QStringLiteral("Browse"), "browseWatermark");

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Select the Original Image"), this), 0, 0);
    grid->addWidget(m_editOriginal, 0, 1);
    grid->addWidget(browseOriginal, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Select Watermark Image"), this), 1, 0);
    grid->addWidget(m_editWatermark, 1, 1);
    grid->addWidget(browseWatermark, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Enter the Watermark Key"), this), 2, 0);
    grid->addWidget(m_editKey, 2, 1);
    m_checkAlign = new QCheckBox(QStringLiteral("Align the suspect with the original"), this);
    m_checkAlign->setObjectName(QStringLiteral("align"));
    // Set before the toggled signal is connected, so the starting state does not run the size
    // check.
    m_checkAlign->setChecked(m_bAlign);
    grid->addWidget(m_checkAlign, 3, 1, 1, 2);
    m_spinMarkLongSide = new QSpinBox(this);
    m_spinMarkLongSide->setObjectName(QStringLiteral("markLongSide"));
    m_spinMarkLongSide->setRange(0, 65535);
    m_spinMarkLongSide->setSuffix(QStringLiteral(" px"));
    // Qt shows this text in place of the number at the minimum, here 0, which is also the value
    // that means not known. Raising the minimum would break that link.
    m_spinMarkLongSide->setSpecialValueText(QStringLiteral("not known: try the usual sizes"));
    auto* markLabel = new QLabel(QStringLiteral("Mark made at long side"), this);
    markLabel->setBuddy(m_spinMarkLongSide);
    grid->addWidget(markLabel, 4, 0);
    grid->addWidget(m_spinMarkLongSide, 4, 1);
    m_editCatalog = PathField(this, "catalogPath");
    auto* browseCatalog = Button(this, QStringLiteral("Browse"), "browseCatalog");
    auto* clearCatalog = Button(this, QStringLiteral("Clear"), "clearCatalog");
    auto* catalogButtons = new QHBoxLayout;
    catalogButtons->addWidget(browseCatalog);
    catalogButtons->addWidget(clearCatalog);
    grid->addWidget(new QLabel(QStringLiteral("Catalog of exports (optional)"), this), 5, 0);
    grid->addWidget(m_editCatalog, 5, 1);
    grid->addLayout(catalogButtons, 5, 2);
    QPushButton* confirm = AddButtons(this, grid, QStringLiteral("Extract Information"));
    SetTabOrder({confirm, findChild<QPushButton*>(QStringLiteral("cancel")), m_editOriginal, browseOriginal,
        m_editWatermark, browseWatermark, m_editKey, m_checkAlign, m_spinMarkLongSide, m_editCatalog, browseCatalog,
        clearCatalog});

    // Watermark and catalog come back from the last run; the original does not and has to be
    // browsed for each time.
    m_strWatermarkPath = RememberedBinaryWatermark(kExtractSettings);
    m_editWatermark->setText(m_strWatermarkPath);
    m_strCatalogPath = RememberedFile(kExtractSettings, kCatalogKey);
    m_editCatalog->setText(m_strCatalogPath);
    connect(browseCatalog, &QPushButton::clicked, this, &CInvSSExDialog::OnBrowseCatalog);
    connect(clearCatalog, &QPushButton::clicked, this, [this] {
        // Emptying the member is what drops the catalog; the empty path is also what gets
        // remembered on confirm, so the clearing lasts.
        m_strCatalogPath.clear();
        m_editCatalog->clear();
    });

    connect(browseOriginal, &QPushButton::clicked, this, &CInvSSExDialog::OnBrowseOriginal);
    connect(browseWatermark, &QPushButton::clicked, this, &CInvSSExDialog::OnBrowseWatermark);
    connect(confirm, &QPushButton::clicked, this, &CInvSSExDialog::OnBnClickedOk);
    // Unchecking makes the sizes matter: an original already chosen is checked at once.
    connect(m_checkAlign, &QCheckBox::toggled, this, [this](bool align) {
        // Must be updated before the check, which reads it through DimensionsMustAgree. The result
        // is ignored here: a mismatch is reported but the box stays unchecked.
        m_bAlign = align;
        if (!align)
            CheckOriginalSize();
    });
}

void CInvSSExDialog::OnBrowseOriginal()
{
    const QString chosen = BrowseFrom(this, kImageFilters, kExtractSettings, QStringLiteral("originalFolder"));
    if (chosen.isEmpty())
        return;
    if (IsPickableImagePath(chosen)) {
        m_strOriginalPath = chosen;
        m_editOriginal->setText(m_strOriginalPath);
        // Told at once; the choice stays in the field, but the confirm button refuses it.
        CheckOriginalSize();
        return;
    }
    Warn(this, kUnsupportedImageMessage);
    // An unsupported choice also drops the original picked earlier, unlike a cancelled browse,
    // which keeps it.
    m_strOriginalPath.clear();
    m_editOriginal->setText(m_strOriginalPath);
}

bool CInvSSExDialog::CheckOriginalSize()
{
    // With no suspect size, with alignment on or with no original chosen there is nothing to
    // compare, and the answer is true without opening the file.
    if (!DimensionsMustAgree() || m_strOriginalPath.isEmpty())
        return true;
    // A header that cannot be read is left to the command, which names the file.
    const QSize original = ReadImageSize(m_strOriginalPath);
    // Width and height must both match: against a suspect of 800 x 600, an original of 600 x 800
    // is refused although its pixel count is the same.
    if (!original.isValid() || original == m_suspectSize)
        return true;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Imprimo"), QString::fromLatin1(kDimensionsMessage),
        QMessageBox::Ok, this);
    box.setInformativeText(QStringLiteral("Original image: %1 x %2 pixels\nSuspect image: %3 x %4 pixels")
                               .arg(original.width())
                               .arg(original.height())
                               .arg(m_suspectSize.width())
                               .arg(m_suspectSize.height()));
    box.exec();
    return false;
}

void CInvSSExDialog::OnBrowseWatermark()
{
    BrowseBinaryWatermark(this, kExtractSettings, &m_strWatermarkPath);
    m_editWatermark->setText(m_strWatermarkPath);
}

void CInvSSExDialog::OnBrowseCatalog()
{
    // The name carries its own parentheses, so the filter becomes "Imprimo catalogs (*.db)
    // (*.db)", and Qt takes the patterns from the last pair.
    const QString chosen = BrowseFrom(this, FileFilter(QStringLiteral("Imprimo catalogs (*.db)"), QStringLiteral("*.db")),
        kExtractSettings, QStringLiteral("catalogFolder"));
    if (chosen.isEmpty())
        return;
    m_strCatalogPath = chosen;
    m_editCatalog->setText(m_strCatalogPath);
}

void CInvSSExDialog::OnBnClickedOk()
{
    m_strKey = m_editKey->text();
    // Refreshed before CheckOriginalSize runs below, since that decides by this member and not by
    // the checkbox.
    m_bAlign = m_checkAlign->isChecked();
    m_nMarkLongSide = m_spinMarkLongSide->value();
    // The watermark is checked before the original, although it sits below it.
    if (m_strWatermarkPath.isEmpty()) {
        Warn(this, QStringLiteral("Please select a watermark Image"));
        return;
    }
    if (m_strOriginalPath.isEmpty()) {
        Warn(this, QStringLiteral("Please select the Original Image"));
        return;
    }
    if (!KeyIsValid(m_strKey)) {
        Warn(this, QStringLiteral("Please enter a valid key (6 to 56 characters"));
        return;
    }
    // The check has already shown its own message, so the handler just returns and leaves the
    // dialog open for another original or for turning alignment on.
    if (!CheckOriginalSize())
        return;
    RememberValue(kExtractSettings, kWatermarkKey, m_strWatermarkPath);
    // Stored even when empty, since the catalog is optional and an empty path means none.
    RememberValue(kExtractSettings, kCatalogKey, m_strCatalogPath);
    accept();
}
