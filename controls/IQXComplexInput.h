#pragma once

#include "common/QXString.h"

#include <QRect>

#include <functional>

class QPainter;
class QWidget;

// What the host window QXComplexInput drives: it forwards painting and mouse events,
// and the owner talks to the implementation through text commands only.
class IQXComplexInput {
public:
    virtual ~IQXComplexInput() = default;

    virtual bool Create(QWidget* host, const QRect& rect) = 0;
    virtual void Destroy() = 0;
    virtual void Draw(QPainter& painter, const QRect& rect) = 0;
    virtual QXString Command(const QXString& verb, const QXString& param) = 0;

    // The host's client rectangle changed.
    virtual void SetRect(const QRect& rect) = 0;
    // Called after the user changed the input (a choice in the popup).
    virtual void SetChangeListener(std::function<void()> listener) = 0;
};
