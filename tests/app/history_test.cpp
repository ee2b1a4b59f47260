// Undo and Redo of the watermark commands, the modified flag that follows
// the saved step, the bounded undo memory, and the unmarked original that
// Save does not overwrite without asking.
#include "guitest.h"

#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QToolBar>
#include <QUndoStack>
#include <QToolButton>

using namespace guitest;

// Drives the running application through its menus, keys and toolbar and compares the document's
// pixels, modified flag and undo stack with snapshots taken along the way. The tests share
// m_fixture, which init() builds before each test or data row and cleanup() destroys after it.
// Open() writes a generated image and opens it, which makes it the active document; Visible() and
// Embed() then act on whichever document is active. Both end in Reactivate(), because the keys
// that follow go to the main window.
class HistoryTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_fixture = std::make_unique<AppFixture>();
        m_fixture->Start();
        QVERIFY(WriteImage(m_fixture->Path("logo.png"), testimages::Noise(20, 12, 4)));
        QVERIFY(WriteImage(m_fixture->Path("mark.bmp"), testimages::Palette(16, 16, 1, 3)));
    }
    void cleanup()
    {
        // The limit is static and outlives the fixture. undoMemoryIsBounded() lowers it to 70 and
        // then 16 KiB, and without this reset the tests after it could lose undo steps.
        CImprimoDoc::SetUndoMemoryLimit(CImprimoDoc::kDefaultUndoMemory);
        m_fixture.reset();
    }

    void undoRedoRestoreEveryBit_data();
    void undoRedoRestoreEveryBit();
    void modifiedFollowsTheSavedStep();
    void undoMemoryIsBounded();
    void originalIsNotOverwrittenSilently_data();
    void originalIsNotOverwrittenSilently();
    void saveChangesYesAlsoAsks();

private:
    CMainFrame* Frame() const { return m_fixture->Frame(); }
    CImprimoDoc* Open(const QString& name, const imprimo::RasterImage& image)
    {
        const QString path = m_fixture->Path(name);
        return WriteImage(path, image) ? m_fixture->App()->OpenDocumentFile(path) : nullptr;
    }
    // After the dialogs close the main window takes the keys again.
    void Reactivate()
    {
        // A dialog takes the activation away, and shortcuts sent by QTest::keyClick need an active
        // window; without the wait the next Ctrl+Z could be lost.
        Frame()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Frame()));
    }
    void Visible()
    {
        RunVisible(Action(Frame(), "ID_VISIBLE_WATERMARK"), m_fixture->Path("logo.png"), 8, 70);
        Reactivate();
    }
    void Embed()
    {
        RunEmbed(Action(Frame(), "ID_INVISIBLE_EMBED"), m_fixture->Path("mark.bmp"), "history key");
        Reactivate();
    }
    void Mark(const QString& kind) { kind == QLatin1String("visible") ? Visible() : Embed(); }
    // Entries 128..255 repeat 0..127, and the pixels use both halves: only the
    // stored indexes, not the colours, can restore such an image bit for bit.
    static imprimo::RasterImage PaletteRepeatingColours(int w, int h)
    {
        QImage image = testimages::Palette(w, h, 8, 5).ToQImage().copy();
        QVector<QRgb> table = image.colorTable();
        // Entry 200, for example, takes the colour of entry 72. Pixels holding 200 and 72 then
        // look the same, and a restore that searched the palette by colour could return 72 for
        // both.
        for (int i = 128; i < 256; ++i)
            table[i] = table[i - 128];
        image.setColorTable(table);
        return imprimo::RasterImage::FromQImage(image, 8);
    }
    static QImage Pixels(CImprimoDoc* doc) { return doc->GetImage()->ToQImage().copy(); }
    static bool SameBits(const QImage& a, const QImage& b)
    {
        // Equal sizeInBytes() is checked before the bytes, which keeps std::equal from reading
        // past the end of b. The colour table is compared as well, because equal index bytes alone
        // do not mean equal colours.
        return a.format() == b.format() && a.size() == b.size() && a.colorTable() == b.colorTable()
            && a.sizeInBytes() == b.sizeInBytes() && std::equal(a.constBits(), a.constBits() + a.sizeInBytes(), b.constBits());
    }

    std::unique_ptr<AppFixture> m_fixture;
};

void HistoryTest::undoRedoRestoreEveryBit_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("bpp");
    QTest::newRow("visible, 24-bit") << "visible" << 24;
    QTest::newRow("visible, 8-bit palette") << "visible" << 8;
    QTest::newRow("embed, 24-bit") << "embed" << 24;
    // Not a multiple of 8: the uncovered edge stays untouched either way.
    QTest::newRow("embed, 32-bit with alpha") << "embed" << 32;
}

void HistoryTest::undoRedoRestoreEveryBit()
{
    QFETCH(QString, kind);
    QFETCH(int, bpp);
    // 61 is 7 x 8 + 5 and 43 is 5 x 8 + 3, so whole blocks of 8 cover 56 x 40 pixels and leave 5
    // columns and 3 rows at the edge.
    const imprimo::RasterImage host = bpp == 8 ? PaletteRepeatingColours(61, 43)
        : bpp == 32                            ? testimages::Noise(61, 43, 5, true)
                                               : testimages::Noise(61, 43, 5);
    CImprimoDoc* doc = Open("host.png", host);
    QVERIFY(doc);
    const QImage before = Pixels(doc);
    Mark(kind);
    const QImage after = Pixels(doc);
    QVERIFY(!SameBits(before, after));
    QVERIFY(doc->IsModified());
    const QString name = kind == QLatin1String("visible") ? "Visible Watermarking" : "Invisible Embed";
    QAction* undo = Action(Frame(), "ID_EDIT_UNDO");
    QAction* redo = Action(Frame(), "ID_EDIT_REDO");
    QVERIFY(undo->isEnabled());
    QCOMPARE(undo->text(), QStringLiteral("&Undo ") + name);
    QVERIFY(!redo->isEnabled());

    // Ctrl+Z: every bit as opened, and nothing left to save.
    QTest::keyClick(Frame(), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(SameBits(Pixels(doc), before));
    QVERIFY(!doc->IsModified());
    QVERIFY(!undo->isEnabled());
    QCOMPARE(redo->text(), QStringLiteral("&Redo ") + name);
    // Ctrl+Y, then Ctrl+Shift+Z after the toolbar's Undo.
    QTest::keyClick(Frame(), Qt::Key_Y, Qt::ControlModifier);
    QVERIFY(SameBits(Pixels(doc), after));
    QVERIFY(doc->IsModified());
    auto* button = qobject_cast<QToolButton*>(Frame()->GetToolBar()->widgetForAction(undo));
    QVERIFY(button && button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(SameBits(Pixels(doc), before));
    QTest::keyClick(Frame(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(SameBits(Pixels(doc), after));
    // The view shows what the document holds.
    CImprimoView* view = Frame()->GetActiveView();
    view->viewport()->repaint();
    // RGB32 gives the grabbed pixels a fixed layout, and the mask below drops the top byte. Adding
    // the origin turns image point (50, 40) into a viewport point, which holds while one image
    // pixel takes one screen pixel.
    const QImage shown = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint origin = view->GetImageOrigin().toPoint();
    const imprimo::Colour c = doc->GetImage()->GetPixel(50, 40);
    // A pixel with alpha need not appear on screen in its stored colour, so the 32-bit row skips
    // this comparison.
    if (bpp != 32)
        QCOMPARE(shown.pixel(origin + QPoint(50, 40)) & 0xFFFFFF,
            qRgb(imprimo::RedOf(c), imprimo::GreenOf(c), imprimo::BlueOf(c)) & 0xFFFFFF);
}

// The flag follows the stack index: two marks put it at 2, saving makes 2 the clean step, undo
// moves to 1 and sets the flag, redo returns to 2 and clears it.
void HistoryTest::modifiedFollowsTheSavedStep()
{
    CImprimoDoc* doc = Open("host.png", testimages::Noise(64, 48, 2));
    QVERIFY(doc);
    Visible();
    Embed();
    // Saved under another name after both marks: that step is the clean one.
    QVERIFY(DocSave(doc, m_fixture->Path("saved.png"), true, CImprimoApp::Instance()->GetMainFrame()));
    QVERIFY(!doc->IsModified());
    QTest::keyClick(Frame(), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(doc->IsModified());
    QVERIFY(Frame()->GetActiveFrame()->isWindowModified());
    QTest::keyClick(Frame(), Qt::Key_Y, Qt::ControlModifier);
    QVERIFY(!doc->IsModified());
    QVERIFY(!Frame()->GetActiveFrame()->isWindowModified());
    // A new mark after an undo drops the redo step.
    QTest::keyClick(Frame(), Qt::Key_Z, Qt::ControlModifier);
    Visible();
    QVERIFY(!Action(Frame(), "ID_EDIT_REDO")->isEnabled());
    // Embed was undone and the new Visible took its place, which makes two steps; keeping the redo
    // step would give three.
    QCOMPARE(doc->GetUndoStack()->count(), 2);
    // Each document has its own history.
    CImprimoDoc* other = Open("other.png", testimages::Noise(32, 32, 7));
    QVERIFY(!Action(Frame(), "ID_EDIT_UNDO")->isEnabled());
    Frame()->ActivateFrame(Frame()->GetFrames(doc).first());
    QVERIFY(Action(Frame(), "ID_EDIT_UNDO")->isEnabled());
    QVERIFY(!other->IsModified());
}

// Three embeds need 96 KiB against a budget of 70. Dropping the oldest leaves 64 KiB, and the
// visible mark, 20 x 12 x 4 x 2 = 1920 bytes, still fits.
void HistoryTest::undoMemoryIsBounded()
{
    // 64 x 64 pixels: an embed keeps 2 x 16 KiB, a visible mark of 20 x 12 under 2 KiB.
    CImprimoDoc::SetUndoMemoryLimit(70 * 1024);
    CImprimoDoc* doc = Open("host.png", testimages::Noise(64, 64, 8));
    QVERIFY(doc);
    Embed();
    // The oldest surviving step starts from this image, so undo can go back no further once the
    // first embed is dropped.
    const QImage afterFirst = Pixels(doc);
    Embed();
    Embed();
    Visible();
    // The oldest embed dropped; the other three steps remain.
    QCOMPARE(doc->GetUndoStack()->count(), 3);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(Frame(), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(!doc->CanUndo());
    QVERIFY(SameBits(Pixels(doc), afterFirst));
    // The opened state can no longer be reached: still modified.
    QVERIFY(doc->IsModified());

    // A step larger than the whole budget is not kept at all.
    CImprimoDoc::SetUndoMemoryLimit(16 * 1024);
    CImprimoDoc* big = Open("big.png", testimages::Noise(64, 64, 9));
    // One embed needs 32 KiB against a limit of 16. The edit itself still happens, which is why
    // the document is modified although it has nothing to undo.
    Embed();
    QVERIFY(!big->CanUndo());
    QVERIFY(big->IsModified());
}

// Three answers times two commands give six rows. The proposed name keeps .bmp for a visible mark
// and changes to .png for an embed; the test compares it only in the Save As... rows.
void HistoryTest::originalIsNotOverwrittenSilently_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("proposed");  // by Save As...
    for (const char* answer : {"Save As...", "Replace", "Cancel"}) {
        QTest::addRow("visible, %s", answer) << "visible" << answer << "photo-marked.bmp";
        QTest::addRow("embed, %s", answer) << "embed" << answer << "photo-marked.png";
    }
}

void HistoryTest::originalIsNotOverwrittenSilently()
{
    QFETCH(QString, kind);
    QFETCH(QString, answer);
    QFETCH(QString, proposed);
    const QString original = m_fixture->Path("photo.bmp");
    CImprimoDoc* doc = Open("photo.bmp", testimages::Noise(64, 48, 1));
    QVERIFY(doc);
    QFile file(original);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray onDisk = file.readAll();
    file.close();
    Mark(kind);

    QString text, defaultButton, proposal;
    QStringList buttons;
    // The handler is set up before Ctrl+S because the key press does not return until the question
    // is answered. It copies the texts into locals for the comparisons afterwards.
    AnswerModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        for (QAbstractButton* b : box->buttons())
            buttons << b->text();
        defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        AnswerModal<QFileDialog>([&](QFileDialog* dialog) {
            proposal = dialog->selectedFiles().value(0);
            // QFileDialog::accept() is protected, so it is called by name through the meta-object
            // system.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        for (QAbstractButton* b : box->buttons())
            if (b->text() == answer)
                b->click();
    });
    QTest::keyClick(Frame(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(text, QStringLiteral("photo.bmp is the unmarked original. Replace it with the watermarked image?"));
    QCOMPARE(buttons.size(), 3);
    QVERIFY(buttons.contains("Save As...") && buttons.contains("Replace") && buttons.contains("Cancel"));
    QCOMPARE(defaultButton, QStringLiteral("Save As..."));

    QVERIFY(file.open(QIODevice::ReadOnly));
    const bool replaced = file.readAll() != onDisk;
    file.close();
    // Replace alone may change the original file, and Cancel alone leaves the document unsaved;
    // Save As... clears the flag by writing the other file.
    QCOMPARE(replaced, answer == QLatin1String("Replace"));
    QCOMPARE(doc->IsModified(), answer == QLatin1String("Cancel"));
    if (answer == QLatin1String("Save As...")) {
        QCOMPARE(proposal, m_fixture->Path(proposed));
        QVERIFY(QFile::exists(m_fixture->Path(proposed)));
        QCOMPARE(doc->GetPathName(), m_fixture->Path(proposed));
    } else {
        QCOMPARE(doc->GetPathName(), original);
    }
    if (answer == QLatin1String("Cancel"))
        return;
    // Once the original is replaced or set aside, Save asks nothing more.
    Mark(kind);
    bool asked = false;
    // No box should come up here. If one does, rejecting it lets the key press return, and the
    // test fails on asked instead of hanging.
    AnswerModal<QMessageBox>([&asked](QMessageBox* box) {
        asked = true;
        box->reject();
    }, 30);
    QTest::keyClick(Frame(), Qt::Key_S, Qt::ControlModifier);
    QTest::qWait(100);
    QVERIFY(!asked);
    // An unasked question could also mean that Ctrl+S did nothing; the cleared flag shows that the
    // save took place.
    QVERIFY(!doc->IsModified());
}

void HistoryTest::saveChangesYesAlsoAsks()
{
    const QString original = m_fixture->Path("photo.png");
    CImprimoDoc* doc = Open("photo.png", testimages::Noise(40, 40, 3));
    QVERIFY(doc);
    Visible();
    // Yes to "Save changes", then Cancel to the original's question: nothing closes.
    QStringList texts;
    AnswerModal<QMessageBox>([&texts](QMessageBox* box) {
        texts << box->text();
        AnswerModal<QMessageBox>([&texts](QMessageBox* second) {
            texts << second->text();
            second->button(QMessageBox::Cancel)->click();
        });
        box->button(QMessageBox::Yes)->click();
    });
    Action(Frame(), "ID_FILE_CLOSE")->trigger();
    QCOMPARE(texts, (QStringList{"Save changes to photo.png?",
                        "photo.png is the unmarked original. Replace it with the watermarked image?"}));
    // Cancelling the second question has to cancel the close as well, or the mark would be lost
    // with the document.
    QCOMPARE(m_fixture->App()->GetDocuments().size(), 1);
    QVERIFY(doc->IsModified());
}

QTEST_MAIN(HistoryTest)
#include "history_test.moc"
