// Counts the paint events a widget gets, installed as its event filter.
#pragma once

#include <QEvent>
#include <QObject>

namespace velmor::test {

struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace velmor::test
