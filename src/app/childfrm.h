// A document window inside the main frame: one view of one document.
#pragma once

#include <QMdiSubWindow>

class CImprimoDoc;
class CImprimoView;

class CChildFrame : public QMdiSubWindow {
    Q_OBJECT

public:
    CChildFrame(CImprimoDoc* doc, QWidget* parent = nullptr);

    CImprimoDoc* GetDocument() const { return m_pDocument; }
    CImprimoView* GetView() const { return m_pView; }

    // number > 0 when the document has several windows ("photo.png:2").
    void UpdateTitle(int number);
    // Closes without asking to save: the caller has asked already.
    void CloseWithoutPrompt();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    CImprimoDoc* m_pDocument;
    CImprimoView* m_pView;
    bool m_bPromptOnClose = true;
};
