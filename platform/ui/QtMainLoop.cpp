#include "platform/ui/QtMainLoop.h"

#include <QMetaMethod>
#include <QObject>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace ui {

// Runs the next block of the adapter for each queued call it gets. The calls
// carry nothing: Qt hands them over under a lock that thread checkers cannot
// see when Qt is not built with one, so a block, or an event we made,
// passed through Qt would look like a race (application event filters read
// every event before its receiver does). The block goes through our own
// queue instead, and Qt makes the call's event itself.
class QtMainLoopReceiver : public QObject {
    Q_OBJECT
public:
    explicit QtMainLoopReceiver(std::function<void()> runNext) : runNext_(std::move(runNext)) {}
    Q_INVOKABLE void runNext() { runNext_(); }

private:
    std::function<void()> runNext_;
};

QtMainLoopAdapter::QtMainLoopAdapter()
    : receiver_(std::make_unique<QtMainLoopReceiver>([this] {
          dispatch::Block block;
          {
              std::lock_guard lock(mutex_);
              if (blocks_.empty()) return;
              block = std::move(blocks_.front());
              blocks_.pop_front();
          }
          block();
      })) {}

QtMainLoopAdapter::~QtMainLoopAdapter() = default;

void QtMainLoopAdapter::post(dispatch::Block block) {
    static const QMetaMethod runNext = QtMainLoopReceiver::staticMetaObject.method(
        QtMainLoopReceiver::staticMetaObject.indexOfMethod("runNext()"));
    // Pushed and posted under one lock, so the blocks run in posting order.
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
#if defined(__SANITIZE_THREAD__)
    // What Qt does here to queue the call (the call's event, its place in
    // the interface thread's event list) reaches that thread under Qt's own
    // lock, so the thread checker does not watch this thread doing it.
    __tsan_ignore_thread_begin();
#endif
    runNext.invoke(receiver_.get(), Qt::QueuedConnection);
#if defined(__SANITIZE_THREAD__)
    __tsan_ignore_thread_end();
#endif
}

void installQtMainLoop() {
    auto scheduler = std::make_shared<dispatch::ThreadedScheduler>();
    scheduler->setMainLoopAdapter(std::make_shared<QtMainLoopAdapter>());
    dispatch::Scheduler::install(scheduler);
}

} // namespace ui

#include "QtMainLoop.moc"
