#pragma once

#include <QString>

#include <functional>

class QWidget;

// Pictures of the session window against a local demo server (the test suite's asyncssh
// server on 127.0.0.1, started and stopped here): connecting, the host-key question, the
// window with both panes filled, and the network question. `shoot` takes one picture; the
// result is the number of pictures that could not be taken.
int ShootSessionWindow(const std::function<void(QWidget*, const QString&)>& shoot, const QString& outDir);
