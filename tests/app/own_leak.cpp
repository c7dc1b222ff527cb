// Leaks on purpose, to show that the window tests' leak settings report a
// block our own code loses, even when Qt's frames lie under ours.  Built
// and run only under ASan; the test passes when LeakSanitizer names the
// function that leaked.
//
// usage: halvisto_own_leak thread|block
//   thread  a QThread made, run and forgotten by our code, from a slot
//   block   a plain block allocated in a slot and forgotten
#include <QApplication>
#include <QThread>
#include <QTimer>
#include <array>
#include <cstring>

namespace {

// Kept where the optimiser cannot see that nobody reads them.
volatile void *lost_thread = nullptr;
volatile void *lost_block = nullptr;

__attribute__((noinline)) void OwnLeakOfAThread()
{
    auto *thread = new QThread;
    thread->start();
    thread->quit();
    thread->wait();
    lost_thread = thread;
    lost_thread = nullptr;
}

__attribute__((noinline)) void OwnLeakOfABlock()
{
    lost_block = new std::array<int, 16>{};
    lost_block = nullptr;
}

}  // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const bool thread = argc > 1 && std::strcmp(argv[1], "thread") == 0;
    // Called from the event loop, as the window's own code is, so that Qt's
    // frames lie under ours on the stack.
    QTimer::singleShot(0, &app, [thread] {
        if (thread) {
            OwnLeakOfAThread();
        } else {
            OwnLeakOfABlock();
        }
        QApplication::quit();
    });
    return QApplication::exec();
}
