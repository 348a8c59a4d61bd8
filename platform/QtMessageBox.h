#pragma once

#include "MessageBox.h"

#include <deque>
#include <memory>
#include <vector>

class QMessageBox;

// The program's message boxes: QMessageBox, titled with the application's display name.
// Queued boxes are opened window-modal with QDialog::open() (no nested loop of their own);
// the next box of a window opens after the previous one's reply has run.
class QtMessageBox : public MessageBox {
public:
    int Choose(const Box& box) override;
    void ChooseLater(const Box& box, Reply reply) override;
    using MessageBox::Choose;
    using MessageBox::ChooseLater;

    // Boxes queued or open, over all windows.
    int GetPendingCount() const;

    // A QMessageBox for the box; buttons are listed left to right as given.
    static QMessageBox* Build(const Box& box, QWidget* parent);

private:
    struct Waiting {
        Box box;
        Reply reply;
    };
    struct Queue {
        QPointer<QWidget> parent;
        bool forApplication = false;
        bool showing = false;
        std::deque<Waiting> waiting;
    };

    std::shared_ptr<Queue> QueueFor(QWidget* parent);
    void ShowNext(const std::shared_ptr<Queue>& queue);
    void Purge();

    std::vector<std::shared_ptr<Queue>> m_queues;
};
