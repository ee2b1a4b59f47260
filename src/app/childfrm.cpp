#include "childfrm.h"

#include "docsave.h"
#include "imprimodoc.h"
#include "imprimoview.h"

#include <QCloseEvent>
#include <QIcon>
#include <QMenu>

CChildFrame::CChildFrame(CImprimoDoc* doc, QWidget* parent)
    : QMdiSubWindow(parent), m_pDocument(doc), m_pView(new CImprimoView(doc))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(QIcon(QStringLiteral(":/icons/imprimo.svg")));
    setWidget(m_pView);
    connect(doc, &CImprimoDoc::ModifiedChanged, this, &QWidget::setWindowModified);
    setWindowModified(doc->IsModified());
    // Ctrl+W and Ctrl+F4 close this window (asking to save only when it is
    // the document's last), whatever the platform's own keys for Close.
    if (QMenu* menu = systemMenu()) {
        const QList<QKeySequence> platformClose = QKeySequence::keyBindings(QKeySequence::Close);
        for (QAction* action : menu->actions()) {
            if (!action->shortcuts().isEmpty() && action->shortcuts() == platformClose)
                action->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::CTRL | Qt::Key_F4)});
        }
    }
}

void CChildFrame::UpdateTitle(int number)
{
    QString title = m_pDocument->GetTitle();
    if (number > 0)
        title += QLatin1Char(':') + QString::number(number);
    setWindowTitle(title + QStringLiteral("[*]"));
}

void CChildFrame::CloseWithoutPrompt()
{
    m_bPromptOnClose = false;
    close();
}

void CChildFrame::closeEvent(QCloseEvent* event)
{
    // Only the document's last window asks; the others just go.
    if (m_bPromptOnClose && m_pDocument->GetViewCount() == 1 && !DocSaveModified(m_pDocument, window())) {
        event->ignore();
        return;
    }
    QMdiSubWindow::closeEvent(event);
}
