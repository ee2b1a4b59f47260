/*
 * Lets the user choose a visible watermark and shows a live preview of it on the host photo.
 * Widget changes are copied into m_options, m_nPosition and m_nIntensity, and then a short timer
 * starts a render on a worker thread, whose image is queued back to the GUI thread. One worker
 * runs at a time, and a change that arrives meanwhile marks the preview dirty so that another
 * round follows. SetHost must be called before any preview appears, and StopPreview must have
 * joined the worker before the host or the dialog goes away. Choices are written to the settings
 * when EMBED is accepted.
 */
#include "visibledialog.h"

#include "dialogsettings.h"
#include "dialogwidgets.h"
#include "filerules.h"
#include "imagesize.h"
#include "openfiledialog.h"
#include "visiblepreview.h"
#include "visiblerules.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace imprimo;

namespace {

const QString kSettings = QStringLiteral("Visible");
// Changes closer together than this make one preview.
constexpr int kPreviewDelayMs = 15;

// Looks up a key in this dialog's own group: "angle" is read from "Dialogs/Visible/angle".
QVariant Remembered(const QString& key, const QVariant& fallback)
{
    return QSettings().value(QStringLiteral("Dialogs/") + kSettings + QLatin1Char('/') + key, fallback);
}

QDoubleSpinBox* Spin(QWidget* parent, const char* name, double minimum, double maximum, int decimals)
{
    auto* spin = new QDoubleSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    // The range also limits what is set from code: a remembered value outside it is moved to the
    // nearest end.
    spin->setRange(minimum, maximum);
    spin->setDecimals(decimals);
    return spin;
}

// Pixels, or a share of the photo's shorter side.
QComboBox* UnitList(QWidget* parent, const char* name)
{
    auto* units = new QComboBox(parent);
    units->setObjectName(QLatin1String(name));
    units->addItems({QStringLiteral("px"), QStringLiteral("% of shorter side")});
    return units;
}

// Index 1 of UnitList is the percentage. ShowLength relies on the same order, so the two entries
// cannot be swapped without changing both functions.
VisibleLength LengthOf(const QDoubleSpinBox* spin, const QComboBox* unit)
{
    return VisibleLength{spin->value(), unit->currentIndex() == 1};
}

void ShowLength(const VisibleLength& length, QDoubleSpinBox* spin, QComboBox* unit)
{
    unit->setCurrentIndex(length.percent ? 1 : 0);
    spin->setValue(length.value);
}

void ShowColour(QPushButton* button, const QColor& colour)
{
    button->setText(colour.name().toUpper());
    // The button is its own colour sample. Its text turns white on a dark colour and black on a
    // light one, so that the code stays readable.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; }")
                              .arg(colour.name(), colour.lightness() < 128 ? QStringLiteral("white")
                                                                            : QStringLiteral("black")));
}

QWidget* Row(QWidget* parent, std::initializer_list<QWidget*> widgets)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* widget : widgets)
        layout->addWidget(widget);
    // The stretch takes the spare width, so the widgets keep to the left at their own size.
    layout->addStretch();
    return row;
}

}  // namespace

// Creates the widgets of the "More" section without connecting or restoring anything. The
// constructor does that afterwards, in an order that keeps the change handlers quiet while values
// are filled in.
QWidget* CVisibleDialog::BuildMoreSection()
{
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("moreOptions"));
    m_sourceImage = new QRadioButton(QStringLiteral("Image"), box);
    m_sourceImage->setObjectName(QStringLiteral("sourceImage"));
    m_sourceText = new QRadioButton(QStringLiteral("Text"), box);
    m_sourceText->setObjectName(QStringLiteral("sourceText"));
    m_sourceImage->setChecked(true);
    m_text = new QLineEdit(box);
    m_text->setObjectName(QStringLiteral("text"));
    m_text->setPlaceholderText(QStringLiteral("\u00A9 2026 Your Name"));
    m_font = new QFontComboBox(box);
    m_font->setObjectName(QStringLiteral("font"));
    m_font->setCurrentFont(QFont(kVisibleDefaultFamily));
    m_textSize = Spin(box, "textSize", 0.1, 10000, 1);
    m_textSizeUnit = UnitList(box, "textSizeUnit");
    // Left without text here; ShowColour gives it its name and background once the colour is
    // known.
    m_colour = Button(box, QString(), "colour");
    m_outlineWidth = Spin(box, "outlineWidth", 0, 100, 1);
    // Qt shows the special text at the minimum, so 0 reads as "None" instead of "0.0 px".
    m_outlineWidth->setSpecialValueText(QStringLiteral("None"));
    m_outlineWidth->setSuffix(QStringLiteral(" px"));
    m_outlineColour = Button(box, QString(), "outlineColour");
    m_scale = Spin(box, "scale", 0, 100, 1);
    // Zero means that no scale is set. WatermarkFits and ReadMoreSection both test for a scale
    // above zero, so the minimum has to stay 0.
    m_scale->setSpecialValueText(QStringLiteral("Own size"));
    m_scale->setSuffix(QStringLiteral(" % of the width"));
    m_margin = Spin(box, "margin", 0, 10000, 1);
    m_marginUnit = UnitList(box, "marginUnit");
    m_tile = new QCheckBox(QStringLiteral("Repeat over the whole photo"), box);
    m_tile->setObjectName(QStringLiteral("tile"));
    m_spacing = Spin(box, "spacing", 0, 10000, 1);
    m_spacingUnit = UnitList(box, "spacingUnit");
    m_angle = Spin(box, "angle", -360, 360, 1);
    m_angle->setSuffix(QStringLiteral("\u00B0"));

    auto* form = new QFormLayout(box);
    form->setContentsMargins(0, 0, 0, 0);
    // Radio buttons exclude each other only among children of one parent. Row moves both into the
    // same widget, which keeps them a pair; in separate rows both could be checked.
    form->addRow(QStringLiteral("Watermark"), Row(box, {m_sourceImage, m_sourceText}));
    form->addRow(QStringLiteral("Text"), m_text);
    form->addRow(QStringLiteral("Font"), m_font);
    form->addRow(QStringLiteral("Size"), Row(box, {m_textSize, m_textSizeUnit}));
    form->addRow(QStringLiteral("Colour"), Row(box, {m_colour}));
    form->addRow(QStringLiteral("Outline"), Row(box, {m_outlineWidth, m_outlineColour}));
    form->addRow(QStringLiteral("Scale"), Row(box, {m_scale}));
    form->addRow(QStringLiteral("Margin"), Row(box, {m_margin, m_marginUnit}));
    form->addRow(QStringLiteral("Tile"), m_tile);
    form->addRow(QStringLiteral("Spacing"), Row(box, {m_spacing, m_spacingUnit}));
    form->addRow(QStringLiteral("Angle"), Row(box, {m_angle}));
    return box;
}

// Puts the remembered values into the widgets, from where ReadMoreSection copies them to
// m_options. The two colours go straight into m_options, because no widget holds them as a value.
// Call it before the change signals are connected, and follow it with ReadMoreSection.
void CVisibleDialog::RestoreMoreSection()
{
    const VisibleMarkOptions defaults;
    // A length is stored as text with its unit. Missing or unreadable text gives the default
    // rather than a half-parsed value.
    const auto length = [](const char* key, const VisibleLength& fallback) {
        VisibleLength value;
        return VisibleLength::Parse(Remembered(QLatin1String(key), QString()).toString(), &value) ? value : fallback;
    };
    // A missing setting is an empty string, which makes an invalid QColor, so a first run and a
    // damaged setting both get the default.
    const auto colour = [](const char* key, const QColor& fallback) {
        const QColor value(Remembered(QLatin1String(key), QString()).toString());
        return value.isValid() ? value : fallback;
    };
    (Remembered(QStringLiteral("source"), QString()).toString() == QLatin1String("text") ? m_sourceText : m_sourceImage)
        ->setChecked(true);
    m_text->setText(Remembered(QStringLiteral("text"), QString()).toString());
    m_font->setCurrentFont(QFont(Remembered(QStringLiteral("font"), defaults.text.family).toString()));
    ShowLength(length("textSize", defaults.text.size), m_textSize, m_textSizeUnit);
    m_options.text.colour = colour("colour", defaults.text.colour);
    m_outlineWidth->setValue(Remembered(QStringLiteral("outlineWidth"), 0.0).toDouble());
    m_options.text.outlineColour = colour("outlineColour", defaults.text.outlineColour);
    m_scale->setValue(Remembered(QStringLiteral("scale"), 0.0).toDouble());
    ShowLength(length("margin", defaults.margin), m_margin, m_marginUnit);
    m_tile->setChecked(Remembered(QStringLiteral("tile"), false).toBool());
    ShowLength(length("spacing", defaults.spacing), m_spacing, m_spacingUnit);
    m_angle->setValue(Remembered(QStringLiteral("angle"), 0.0).toDouble());
    // The toggled signal is not connected yet, so this does not open the section; the constructor
    // shows or hides it after this call.
    m_more->setChecked(Remembered(QStringLiteral("more"), false).toBool());
}

// Stores m_options rather than the widgets, so ReadMoreSection must have run since the last
// change. The handlers see to that. Whether the section is open is taken from its button, since it
// is no part of the mark.
void CVisibleDialog::RememberMoreSection() const
{
    RememberValue(kSettings, QStringLiteral("source"), m_options.useText ? QStringLiteral("text") : QStringLiteral("image"));
    RememberValue(kSettings, QStringLiteral("text"), m_options.text.text);
    RememberValue(kSettings, QStringLiteral("font"), m_options.text.family);
    RememberValue(kSettings, QStringLiteral("textSize"), m_options.text.size.ToString());
    RememberValue(kSettings, QStringLiteral("colour"), m_options.text.colour.name());
    RememberValue(kSettings, QStringLiteral("outlineWidth"), m_options.text.outlineWidth);
    RememberValue(kSettings, QStringLiteral("outlineColour"), m_options.text.outlineColour.name());
    RememberValue(kSettings, QStringLiteral("scale"), m_options.scalePercent);
    RememberValue(kSettings, QStringLiteral("margin"), m_options.margin.ToString());
    RememberValue(kSettings, QStringLiteral("tile"), m_options.tile);
    RememberValue(kSettings, QStringLiteral("spacing"), m_options.spacing.ToString());
    RememberValue(kSettings, QStringLiteral("angle"), m_options.angle);
    RememberValue(kSettings, QStringLiteral("more"), m_more->isChecked());
}

// Brings m_options in line with the widgets, then the enabled states in line with m_options.
// Colours go the other way, from m_options to their buttons. It can be called at any time, as it
// changes no value that would set off the change handlers.
void CVisibleDialog::ReadMoreSection()
{
    m_options.useText = m_sourceText->isChecked();
    m_options.text.text = m_text->text();
    m_options.text.family = m_font->currentFont().family();
    m_options.text.size = LengthOf(m_textSize, m_textSizeUnit);
    m_options.text.outlineWidth = m_outlineWidth->value();
    m_options.scalePercent = m_scale->value();
    m_options.margin = LengthOf(m_margin, m_marginUnit);
    m_options.tile = m_tile->isChecked();
    m_options.spacing = LengthOf(m_spacing, m_spacingUnit);
    m_options.angle = m_angle->value();
    ShowColour(m_colour, m_options.text.colour);
    ShowColour(m_outlineColour, m_options.text.outlineColour);
    // Only what applies can be changed: the logo's file for an image, the
    // text's controls for text, the size when the scale does not set it, the
    // spacing for tiles.
    for (QWidget* imageOnly : std::initializer_list<QWidget*>{m_editWatermarkPath, m_browse})
        imageOnly->setEnabled(!m_options.useText);
    for (QWidget* textOnly : std::initializer_list<QWidget*>{m_text, m_font, m_colour, m_outlineWidth, m_outlineColour})
        textOnly->setEnabled(m_options.useText);
    // A scale above zero sets the width of the mark, so the text size would have no effect and is
    // greyed out together with its unit.
    m_textSize->setEnabled(m_options.useText && m_options.scalePercent <= 0);
    m_textSizeUnit->setEnabled(m_textSize->isEnabled());
    m_spacing->setEnabled(m_options.tile);
    m_spacingUnit->setEnabled(m_options.tile);
}

// m_options does not follow the position list, so the position is put into a copy here. Use this,
// not m_options, wherever a complete set of options is needed.
imprimo::VisibleMarkOptions CVisibleDialog::MarkOptions() const
{
    VisibleMarkOptions options = m_options;
    options.position = m_nPosition;
    return options;
}

// Builds everything first, then restores the last choices, and connects the signals last. Since no
// handler runs during the restore, the states that handlers normally keep up are set by hand: the
// checked square, the open section and the labels.
CVisibleDialog::CVisibleDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Apply A Visible Watermark"));

    m_editWatermarkPath = new QLineEdit(this);
    m_editWatermarkPath->setObjectName(QStringLiteral("watermarkPath"));
    // The path only ever comes from Browse.
    m_editWatermarkPath->setReadOnly(true);
    m_browse = Button(this, QStringLiteral("Browse"), "browseWatermark");

    m_cbPosition = new QComboBox(this);
    m_cbPosition->setObjectName(QStringLiteral("position"));
    m_cbPosition->setEditable(true);
    // Typed text is not added to the list, so its indexes keep matching the position names and the
    // squares.
    m_cbPosition->setInsertPolicy(QComboBox::NoInsert);
    for (const char* name : kVisiblePositionNames)
        m_cbPosition->addItem(QString::fromLatin1(name));

    // Nine squares laid out as the positions they stand for; the keyboard
    // has the list, so they take no focus and the tab order stays the list's.
    auto* gridBox = new QWidget(this);
    auto* gridLayout = new QGridLayout(gridBox);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(2);
    gridBox->setStyleSheet(QStringLiteral(
        "QToolButton { border: 1px solid palette(mid); border-radius: 2px; background: palette(base); }"
        "QToolButton:checked { border-color: palette(highlight); background: palette(highlight); }"));
    m_grid = new QButtonGroup(this);
    m_grid->setExclusive(true);
    for (int i = 0; i < 9; ++i) {
        auto* square = new QToolButton(gridBox);
        square->setObjectName(QStringLiteral("place%1").arg(i));
        square->setToolTip(QString::fromLatin1(kVisiblePositionNames[static_cast<size_t>(i)]));
        square->setCheckable(true);
        square->setFocusPolicy(Qt::NoFocus);
        square->setFixedSize(18, 14);
        // The button's id is its index in the list, so a click can be passed on without
        // translation. The same index gives the cell: 5 goes to row 1, column 2, the right end of
        // the middle row.
        m_grid->addButton(square, i);
        gridLayout->addWidget(square, i / 3, i % 3);
    }

    m_sliderIntensity = new QSlider(Qt::Horizontal, this);
    m_sliderIntensity->setObjectName(QStringLiteral("intensity"));
    m_sliderIntensity->setRange(0, 100);
    m_sliderIntensity->setTickPosition(QSlider::TicksBothSides);
    m_sliderIntensity->setTickInterval(10);
    m_sliderIntensity->setPageStep(10);
    m_intensityValue = new QLabel(this);
    m_intensityValue->setObjectName(QStringLiteral("intensityValue"));
    // Room for the widest value, so the layout does not shift when the number goes from 9 to 10 or
    // 100.
    m_intensityValue->setMinimumWidth(m_intensityValue->fontMetrics().horizontalAdvance(QStringLiteral("100")));

    m_previewLabel = new QLabel(this);
    m_previewLabel->setObjectName(QStringLiteral("preview"));
    m_previewLabel->setAlignment(Qt::AlignCenter);
    m_previewLabel->setMinimumSize(kVisiblePreviewWidth, kVisiblePreviewHeight);
    m_previewLabel->setFrameShape(QFrame::StyledPanel);

    m_embed = new QPushButton(QStringLiteral("EMBED"), this);
    m_embed->setObjectName(QStringLiteral("embed"));
    m_embed->setDefault(true);
    auto* cancel = Button(this, QStringLiteral("Cancel"), "cancel");

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Select the Watermark Image"), this), 0, 0);
    grid->addWidget(m_editWatermarkPath, 0, 1);
    grid->addWidget(m_browse, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Select the Watermark position"), this), 1, 0);
    grid->addWidget(m_cbPosition, 1, 1);
    grid->addWidget(gridBox, 1, 2, Qt::AlignLeft);
    grid->addWidget(new QLabel(QStringLiteral("Select the Watermark Intensity"), this), 2, 0);
    grid->addWidget(m_sliderIntensity, 2, 1);
    grid->addWidget(m_intensityValue, 2, 2);
    m_more = new QToolButton(this);
    m_more->setObjectName(QStringLiteral("more"));
    m_more->setText(QStringLiteral("More"));
    m_more->setCheckable(true);
    m_more->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_more->setArrowType(Qt::RightArrow);
    m_more->setAutoRaise(true);
    m_moreBox = BuildMoreSection();
    m_moreBox->setVisible(false);
    grid->addWidget(m_more, 3, 0, Qt::AlignLeft);
    // The section spans all three columns. Row 5 below it is empty and takes the spare height,
    // which keeps the fields together at the top.
    grid->addWidget(m_moreBox, 4, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(1, 220);
    grid->setRowStretch(5, 1);
    auto* fieldsAndPreview = new QHBoxLayout;
    fieldsAndPreview->addLayout(grid, 1);
    fieldsAndPreview->addSpacing(12);
    fieldsAndPreview->addWidget(m_previewLabel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_embed);
    buttons->addWidget(cancel);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fieldsAndPreview);
    layout->addSpacing(16);
    layout->addLayout(buttons);

    // Tab reaches the buttons first, then the fields in the order they are read.
    SetTabOrder({m_embed, cancel, m_browse, m_editWatermarkPath, m_cbPosition, m_sliderIntensity, m_more,
        m_sourceImage, m_sourceText, m_text, m_font, m_textSize, m_textSizeUnit, m_colour, m_outlineWidth,
        m_outlineColour, m_scale, m_margin, m_marginUnit, m_tile, m_spacing, m_spacingUnit, m_angle});

    m_previewTimer = new QTimer(this);
    // Single shot, so a burst of changes ends in one call of StartPreview.
    m_previewTimer->setSingleShot(true);
    m_previewTimer->setInterval(kPreviewDelayMs);
    connect(m_previewTimer, &QTimer::timeout, this, &CVisibleDialog::StartPreview);

    // The last run's choices, when its file is still there.
    const QString remembered = RememberedFile(kSettings, QStringLiteral("watermark"));
    // Without a usable remembered file, both the path and the size stay empty, as on a first run.
    if (IsPickableImagePath(remembered)) {
        m_strWatermarkPath = remembered;
        m_watermarkSize = ReadImageSize(remembered);
    }
    // The limits keep a damaged setting from giving an index outside the nine squares, for which
    // button() below would return null.
    m_nPosition = RememberedInt(kSettings, QStringLiteral("position"), 0, 8, 0);
    // A first run starts where the mark shows: at 0 the preview would look
    // unchanged, as if broken.
    m_nIntensity = RememberedInt(kSettings, QStringLiteral("intensity"), 0, 100, kFirstRunIntensity);
    m_cbPosition->setCurrentIndex(m_nPosition);
    m_grid->button(m_nPosition)->setChecked(true);
    m_sliderIntensity->setValue(m_nIntensity);
    RestoreMoreSection();
    // Fills m_options and sets the enabled states and colour buttons, which the restore alone does
    // not do.
    ReadMoreSection();
    m_moreBox->setVisible(m_more->isChecked());
    m_more->setArrowType(m_more->isChecked() ? Qt::DownArrow : Qt::RightArrow);

    connect(m_browse, &QPushButton::clicked, this, &CVisibleDialog::OnBrowseWatermark);
    connect(m_cbPosition, &QComboBox::currentIndexChanged, this, &CVisibleDialog::OnSelChangePosition);
    // A square only moves the list, and OnSelChangePosition does the rest, so both ways of
    // choosing share one path. It does not loop, because idClicked comes from a user's click and
    // not from setChecked.
    connect(m_grid, &QButtonGroup::idClicked, m_cbPosition, &QComboBox::setCurrentIndex);
    // Whatever moves the thumb (drag, keys, a click on the channel), the
    // intensity applied is the one shown.
    connect(m_sliderIntensity, &QSlider::valueChanged, this, [this](int value) {
        m_nIntensity = value;
        UpdateControls();
        SchedulePreview();
    });
    // The window is resized to the layout, so it grows when the section opens and shrinks when it
    // closes.
    connect(m_more, &QToolButton::toggled, this, [this](bool open) {
        m_more->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_moreBox->setVisible(open);
        adjustSize();
    });
    // One handler for every control of the section. It reads all of them again, so a single change
    // also updates what depends on it, such as the enabled spacing.
    const auto changed = [this] {
        ReadMoreSection();
        SchedulePreview();
    };
    // One button of the pair is enough: checking "Image" unchecks "Text", which toggles this one
    // too.
    connect(m_sourceText, &QRadioButton::toggled, this, changed);
    connect(m_text, &QLineEdit::textChanged, this, changed);
    connect(m_font, &QFontComboBox::currentFontChanged, this, changed);
    connect(m_tile, &QCheckBox::toggled, this, changed);
    for (QDoubleSpinBox* spin : {m_textSize, m_outlineWidth, m_scale, m_margin, m_spacing, m_angle})
        connect(spin, &QDoubleSpinBox::valueChanged, this, changed);
    for (QComboBox* unit : {m_textSizeUnit, m_marginUnit, m_spacingUnit})
        connect(unit, &QComboBox::currentIndexChanged, this, changed);
    // The pointer leads into m_options, where the colour is kept. A cancelled colour dialog
    // returns an invalid colour, and the old one stays.
    const auto pickColour = [this, changed](QColor* colour, const QString& title) {
        const QColor chosen = QColorDialog::getColor(*colour, this, title);
        if (!chosen.isValid())
            return;
        *colour = chosen;
        changed();
    };
    connect(m_colour, &QPushButton::clicked, this,
        [this, pickColour] { pickColour(&m_options.text.colour, QStringLiteral("Text Colour")); });
    connect(m_outlineColour, &QPushButton::clicked, this,
        [this, pickColour] { pickColour(&m_options.text.outlineColour, QStringLiteral("Outline Colour")); });
    connect(m_embed, &QPushButton::clicked, this, &CVisibleDialog::OnClickedEmbed);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    UpdateControls();
}

// A std::thread destroyed while still joinable ends the program, and the worker uses members of
// this dialog, so it is joined before they go.
CVisibleDialog::~CVisibleDialog()
{
    StopPreview();
}

// Sets the photo the mark goes on. The old preview is stopped first, because its worker may still
// be using the object replaced here. The logo is forgotten as well and is loaded again by the next
// preview.
void CVisibleDialog::SetHost(const RasterImage& host)
{
    StopPreview();
    m_hostSize = QSize(host.GetWidth(), host.GetHeight());
    m_preview = std::make_unique<VisiblePreview>(host, kVisiblePreviewWidth, kVisiblePreviewHeight);
    // The first preview surveys the whole host; a large photo takes a moment.
    m_previewLabel->setText(QStringLiteral("Preparing the preview..."));
    SchedulePreview();
}

void CVisibleDialog::UpdateControls()
{
    m_editWatermarkPath->setText(m_strWatermarkPath);
    m_intensityValue->setText(QString::number(m_nIntensity));
}

// Compares pixel sizes only for an unscaled, unturned logo used once; an exact fit counts as
// fitting. It returns false only when both sizes are known, which ScaleToFit and the message in
// OfferScaleToFit depend on.
bool CVisibleDialog::WatermarkFits() const
{
    // A mark made from text, rescaled, turned or tiled is checked by the
    // command once it is made.
    if (m_options.useText || m_options.tile || m_options.scalePercent > 0 || m_options.angle != 0)
        return true;
    // A file whose header cannot be read is left to the command, which names it.
    return !m_hostSize.isValid() || !m_watermarkSize.isValid()
        || (m_watermarkSize.width() <= m_hostSize.width() && m_watermarkSize.height() <= m_hostSize.height());
}

// Tries each step from 100 % of the photo's width downwards, at most 1000 of them. A 400 x 400
// logo on a 1000 x 500 photo fails at 100.0 with 1000 x 1000 pixels, and first fits at 50.0 with
// 500 x 500.
double CVisibleDialog::ScaleToFit() const
{
    // The largest scale, in the spin box's tenths, at which the mark made by
    // the engine (width rounded, height rounded from it) stays inside the photo.
    const double w = m_watermarkSize.width(), h = m_watermarkSize.height();
    const int hostW = m_hostSize.width(), hostH = m_hostSize.height();
    for (int tenths = 1000; tenths > 0; --tenths) {
        // A thousand tenths are the whole width. The lower limit of one pixel keeps a very small
        // or narrow mark from rounding away to nothing.
        const long width = std::max(1L, std::lround(tenths / 1000.0 * hostW));
        const long height = std::max(1L, std::lround(h * width / w));
        if (width <= hostW && height <= hostH)
            return tenths / 10.0;
    }
    // When no step fits, the smallest one is returned and not 0, which would mean the logo's own
    // size again.
    return 0.1;
}

// Returns true only when the user took the offer and the scale has been changed. Answering OK or
// closing the box leaves the logo too large, and the caller has to deal with that.
bool CVisibleDialog::OfferScaleToFit()
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Imprimo"), kVisibleTooLargeMessage, QMessageBox::NoButton,
        this);
    box.setObjectName(QStringLiteral("tooLarge"));
    box.setInformativeText(QStringLiteral("The watermark image is %1 \u00d7 %2 pixels; the host image is %3 \u00d7 %4 "
                                          "pixels.")
                               .arg(m_watermarkSize.width())
                               .arg(m_watermarkSize.height())
                               .arg(m_hostSize.width())
                               .arg(m_hostSize.height()));
    QPushButton* fit = box.addButton(QStringLiteral("Scale to fit"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Ok);
    box.setDefaultButton(fit);
    box.exec();
    if (box.clickedButton() != fit)
        return false;
    // With a scale above zero, WatermarkFits no longer compares the logo's own pixels and lets it
    // through.
    m_scale->setValue(ScaleToFit());
    if (!m_more->isChecked())
        m_more->setChecked(true);  // shows where the scale is set
    // m_options has to carry the new scale before this returns, because OnClickedEmbed then asks
    // WatermarkFits again.
    ReadMoreSection();
    SchedulePreview();
    return true;
}

void CVisibleDialog::OnBrowseWatermark()
{
    const QString path = BrowseFrom(this, kImageFilters, kSettings, QStringLiteral("folder"));
    // Cancelled: the watermark chosen earlier stays.
    if (path.isEmpty())
        return;
    if (IsPickableImagePath(path)) {
        m_strWatermarkPath = path;
        m_watermarkSize = ReadImageSize(path);
        UpdateControls();
        // Scheduled before the message box, whose event loop lets the timer run. The preview
        // behind it then shows the photo without the logo that does not fit.
        SchedulePreview();
        // Told at once; the choice stays in the field, but EMBED refuses it
        // unless the user lets it be scaled down.
        if (!WatermarkFits())
            OfferScaleToFit();
        return;
    }
    Warn(this, kUnsupportedImageMessage);
    // The earlier choice is dropped too, so the field does not go on showing a file other than the
    // one just picked. EMBED then asks for an image, unless text is used.
    m_strWatermarkPath.clear();
    m_watermarkSize = QSize();
    UpdateControls();
    SchedulePreview();
}

void CVisibleDialog::OnSelChangePosition(int index)
{
    // A list without a current entry reports -1, for which there is no square.
    if (index < 0)
        return;
    m_nPosition = index;
    m_grid->button(index)->setChecked(true);
    SchedulePreview();
}

// Checks the choices in turn and stops at the first one that fails, leaving the dialog open. The
// settings are written after all checks, so a refused mark is not remembered. The command reads
// the choices once the dialog is accepted.
void CVisibleDialog::OnClickedEmbed()
{
    // Text of nothing but spaces would draw nothing, so it counts as empty.
    if (m_options.useText && m_options.text.text.trimmed().isEmpty()) {
        Warn(this, kVisibleNoTextMessage);
        return;
    }
    if (!m_options.useText && m_strWatermarkPath.isEmpty()) {
        Warn(this, kVisibleNotSelectedMessage);
        return;
    }
    // A logo that fits goes straight on. Otherwise the offer must be taken, and the fit is asked
    // again with the scale it has set.
    if (!WatermarkFits() && (!OfferScaleToFit() || !WatermarkFits()))
        return;
    m_nIntensity = m_sliderIntensity->value();
    RememberValue(kSettings, QStringLiteral("watermark"), m_strWatermarkPath);
    RememberValue(kSettings, QStringLiteral("position"), m_nPosition);
    RememberValue(kSettings, QStringLiteral("intensity"), m_nIntensity);
    RememberMoreSection();
    accept();
}

// QDialog sends both accept() and reject() through here, so the preview is stopped whichever way
// the dialog is closed.
void CVisibleDialog::done(int result)
{
    // The command writes into the host next: nothing may read it meanwhile,
    // and no copy of it may stay shared.
    StopPreview();
    QDialog::done(result);
}

// Zero before SetHost and again after the dialog is done, when there is no preview to ask.
int CVisibleDialog::previewFactor() const
{
    return m_preview ? m_preview->Factor() : 0;
}

// True when the image shown matches the controls: no change waits for the timer, no worker runs
// and no further round is due. The image outlives StopPreview, so m_preview is tested as well.
bool CVisibleDialog::isPreviewCurrent() const
{
    return m_preview && !m_previewBusy && !m_previewDirty && !m_previewTimer->isActive()
        && !m_previewImage.isNull();
}

void CVisibleDialog::SchedulePreview()
{
    // Starting a running timer begins its wait again. Changes at 0, 10 and 20 ms therefore give
    // one preview, at about 35 ms. Before SetHost there is nothing to draw on, and the change is
    // picked up by the first preview.
    if (m_preview)
        m_previewTimer->start();
}

// Starts one round of work. If a worker is still busy, the change is only noted in m_previewDirty,
// and FinishPreview starts the next round. However many changes come in between, one more round
// covers them, because it reads the latest choices.
void CVisibleDialog::StartPreview()
{
    if (!m_preview)
        return;
    if (m_previewBusy) {
        m_previewDirty = true;
        return;
    }
    m_previewBusy = true;
    m_previewDirty = false;
    // A logo that does not fit is not shown on the host.
    const QString path = WatermarkFits() && !m_options.useText ? m_strWatermarkPath : QString();
    // The choices are copied on the GUI thread, so the user can go on changing them while the
    // worker uses its own set.
    const VisibleMarkOptions options = MarkOptions();
    const int intensity = m_nIntensity;
    const QSize host = m_hostSize;
    // Assigning to a std::thread that is still joinable ends the program; FinishPreview and
    // StopPreview join it before they clear m_previewBusy. While it runs, the worker has the use
    // of m_preview, m_previewMark and m_previewMarkPath, and other code may replace them only
    // after a join.
    m_worker = std::thread([this, path, options, intensity, host] {
        m_preview->Prepare();
        // The logo is read again only when its path changes, so moving the slider does not touch
        // the file. An empty path clears it. A failed load also records the path and is not tried
        // again until another path is used.
        if (path != m_previewMarkPath) {
            m_previewMark = RasterImage();
            if (!path.isEmpty())
                m_previewMark.Load(path);
            m_previewMarkPath = path;
        }
        // What EMBED would blend; a mark the command would refuse shows the host alone.
        VisibleMarkPlan plan;
        // The plan gives the finished mark and the places where it goes, many of them when it is
        // tiled.
        const QImage image =
            VisiblePlanMark(m_previewMark, options, host.width(), host.height(), &plan) == VisibleStatus::Ok
            ? m_preview->Render(plan.mark, plan.offsets, intensity)
            : m_preview->ReducedHost();
        // Widgets may be used only on the GUI thread, so the image is sent there as a queued call.
        // This is the worker's last step, which keeps the join in FinishPreview short.
        QMetaObject::invokeMethod(this, [this, image] { FinishPreview(image); }, Qt::QueuedConnection);
    });
}

void CVisibleDialog::FinishPreview(const QImage& image)
{
    if (m_worker.joinable())
        m_worker.join();
    m_previewBusy = false;
    // A result queued just before StopPreview can still arrive after the dialog is done. It finds
    // no preview and is dropped.
    if (!m_preview)
        return;
    m_previewImage = image;
    m_previewLabel->setPixmap(QPixmap::fromImage(image));
    // The image is shown even when it is already out of date, so the preview keeps moving during a
    // long drag. The signal waits for a round during which nothing was marked dirty.
    if (m_previewDirty)
        StartPreview();
    else
        emit previewUpdated();
}

// Ends all preview work and frees what it used; calling it again does no harm. The timer goes
// first so that no new round starts, and the join comes before the reset because the worker uses
// m_preview. It blocks until a running render is finished.
void CVisibleDialog::StopPreview()
{
    m_previewTimer->stop();
    if (m_worker.joinable())
        m_worker.join();
    m_previewBusy = false;
    m_previewDirty = false;
    m_preview.reset();
    m_previewMark = RasterImage();
    // Cleared together with the mark: if the old path stayed, the next worker would take the empty
    // image for the loaded logo.
    m_previewMarkPath.clear();
}
