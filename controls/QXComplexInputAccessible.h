#pragma once

#include <QAccessibleWidget>

class QXComplexInput;

// Presents the selector to assistive tools as a combo box whose value is the chosen
// item's text, with one action that opens the list.
class QXComplexInputAccessible : public QAccessibleWidget {
public:
    explicit QXComplexInputAccessible(QXComplexInput* input);

    // Installed once by the first QXComplexInput.
    static QAccessibleInterface* Factory(const QString& className, QObject* object);

    QString text(QAccessible::Text t) const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

private:
    QXComplexInput* Input() const;
};
