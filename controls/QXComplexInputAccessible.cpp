/*
 * Accessibility bridge for QXComplexInput. Factory hands out an interface only for objects whose
 * class name is "QXComplexInput", the Value text is read from the combo box's current text, and a
 * show-menu action is put first in the action list and routed to OpenList. Every other text or
 * action falls through to QAccessibleWidget.
 */
#include "controls/QXComplexInputAccessible.h"

#include "controls/QXCIComboBox.h"
#include "controls/QXComplexInput.h"
#include "controls/QXQtString.h"

QXComplexInputAccessible::QXComplexInputAccessible(QXComplexInput* input)
    : QAccessibleWidget(input, QAccessible::ComboBox)
{
}

QAccessibleInterface* QXComplexInputAccessible::Factory(const QString& className, QObject* object)
{
    if (className == QLatin1String("QXComplexInput") && object && object->isWidgetType())
        return new QXComplexInputAccessible(static_cast<QXComplexInput*>(object));
    return nullptr;
}

QXComplexInput* QXComplexInputAccessible::Input() const
{
    return static_cast<QXComplexInput*>(widget());
}

QString QXComplexInputAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Value)
        return ToQString(Input()->GetComboBox()->GetText());
    return QAccessibleWidget::text(t);
}

QStringList QXComplexInputAccessible::actionNames() const
{
    return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
}

void QXComplexInputAccessible::doAction(const QString& actionName)
{
    if (actionName == showMenuAction())
        Input()->OpenList();
    else
        QAccessibleWidget::doAction(actionName);
}
