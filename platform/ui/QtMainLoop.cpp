#include "platform/ui/QtMainLoop.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace ui {

void QtMainLoopAdapter::post(dispatch::Block block) {
    // Queued invocations on one object are delivered in order.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(block), Qt::QueuedConnection);
}

void installQtMainLoop() {
    auto scheduler = std::make_shared<dispatch::ThreadedScheduler>();
    scheduler->setMainLoopAdapter(std::make_shared<QtMainLoopAdapter>());
    dispatch::Scheduler::install(scheduler);
}

} // namespace ui
