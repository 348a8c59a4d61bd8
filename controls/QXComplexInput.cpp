/*
 * Hosts the grouped selector as a Qt widget. The constructor builds a QXCIComboBox, keeps it both
 * behind the generic input interface and as a typed pointer, and hands it the widget's rectangle.
 * Hover, left-button and opening-key events become "focus" and "mouselbtn" text commands, each
 * followed by a repaint. A change of the box's text is announced to accessibility in two ways: by
 * the change listener, which also emits selectionChanged, or by Command, which compares the text
 * before and after the call.
 */
#include "controls/QXComplexInput.h"

#include "controls/QXCIComboBox.h"
#include "controls/QXComplexInputAccessible.h"
#include "controls/QXQtString.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPainter>

QXComplexInput::QXComplexInput(QWidget* parent) : QWidget(parent)
{
    // The static's initialiser runs once per process, so the accessibility factory is installed by
    // the first widget built and never again.
    static const bool s_accessible = [] {
        QAccessible::installFactory(&QXComplexInputAccessible::Factory);
        return true;
    }();
    Q_UNUSED(s_accessible);
    setObjectName(QStringLiteral("QXComplexInput"));
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setBackgroundRole(QPalette::Button);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Used Session"));
    // m_pInput owns the box, and m_pCombo is a non-owning typed alias used for GetText and
    // IsPopupShown, so it is valid only while m_pInput holds the box.
    auto combo = std::make_unique<QXCIComboBox>();
    m_pCombo = combo.get();
    m_pInput = std::move(combo);
    // The box starts with the current rectangle; resizeEvent keeps it in step afterwards through
    // SetRect.
    m_pInput->Create(this, rect());
    m_pInput->SetChangeListener([this] { Changed(); });
}

QXComplexInput::~QXComplexInput()
{
    // Destroy runs while the widget still exists; the unique_ptr deletes the box only after this
    // body.
    m_pInput->Destroy();
}

IQXComplexInput* QXComplexInput::GetInput() const
{
    return m_pInput.get();
}

QXString QXComplexInput::Command(const QXString& verb, const QXString& param)
{
    // A command such as "select" may change the shown text, so the text is compared around the
    // call and announced only when it moved; this path never emits selectionChanged.
    const QXString before = m_pCombo->GetText();
    const QXString result = m_pInput->Command(verb, param);
    if (!(m_pCombo->GetText() == before))
        AnnounceValue();
    return result;
}

QSize QXComplexInput::sizeHint() const
{
    QFont bold = font();
    bold.setWeight(QFont::Bold);
    const QFontMetrics fm(bold);
    // About 24 average bold characters plus the button, and the bold line height plus 8 but at
    // least 24; e.g. char width 7 and height 16 give 7*24+21 = 189 by 24.
    return QSize(fm.averageCharWidth() * 24 + QXCIComboBox::kButtonWidth, std::max(24, fm.height() + 8));
}

QSize QXComplexInput::minimumSizeHint() const
{
    const QSize hint = sizeHint();
    // The minimum keeps room for three button widths, 63 pixels, at the preferred height.
    return QSize(QXCIComboBox::kButtonWidth * 3, hint.height());
}

void QXComplexInput::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    m_pInput->Draw(painter, rect());
}

void QXComplexInput::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // Hover is reported to the box as its "focus" state; keyboard focus is handled separately
    // below.
    m_pInput->Command(u"focus", u"true");
    update();
}

void QXComplexInput::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_pInput->Command(u"focus", u"false");
    update();
}

void QXComplexInput::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Clicking takes keyboard focus, so the opening keys work afterwards.
    setFocus(Qt::MouseFocusReason);
    m_pInput->Command(u"mouselbtn", u"down");
    update();
}

void QXComplexInput::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_pInput->Command(u"mouselbtn", u"up");
    update();
}

void QXComplexInput::keyPressEvent(QKeyEvent* event)
{
    // The Alt test is a bit test, so Alt+Shift+Down also opens, while F4 and Space open only with
    // no modifier at all.
    const bool open = (event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier))
                      || (event->key() == Qt::Key_F4 && event->modifiers() == Qt::NoModifier)
                      || (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier);
    if (!open) {
        QWidget::keyPressEvent(event);
        return;
    }
    OpenList();
    // Accepting stops the key from travelling on to the parent widget.
    event->accept();
}

void QXComplexInput::OpenList()
{
    // The same path as a click, so the box's state follows one set of rules.
    if (!m_pCombo->IsPopupShown()) {
        // The guard keeps a second call from sending another click while the list is shown.
        m_pInput->Command(u"mouselbtn", u"down");
        m_pInput->Command(u"mouselbtn", u"up");
    }
    update();
}

void QXComplexInput::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The box's text and button rectangles follow every resize.
    m_pInput->SetRect(rect());
}

void QXComplexInput::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void QXComplexInput::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void QXComplexInput::Changed()
{
    // Only the box's listener reaches here, so user choices are both announced and signalled.
    AnnounceValue();
    emit selectionChanged();
}

void QXComplexInput::AnnounceValue()
{
    QAccessibleValueChangeEvent event(this, ToQString(m_pCombo->GetText()));
    QAccessible::updateAccessibility(&event);
}
