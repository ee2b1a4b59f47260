// Small pieces the watermark dialogs build alike: the warning box, a button
// that never takes Enter from the default one, and a tab order.
#pragma once

#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <initializer_list>

namespace imprimo {

inline void Warn(QWidget* parent, const QString& text)
{
    QMessageBox::warning(parent, QStringLiteral("Imprimo"), text);
}

inline QPushButton* Button(QWidget* parent, const QString& text, const char* name)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    return button;
}

// Tab moves through the widgets in the order given.
inline void SetTabOrder(std::initializer_list<QWidget*> widgets)
{
    QWidget* previous = nullptr;
    for (QWidget* widget : widgets) {
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

}  // namespace imprimo
