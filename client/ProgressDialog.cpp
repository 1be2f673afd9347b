/*
 * Implements CProgressDlg as a holder around a ProgressWindow. Each setter wraps its change in a
 * closure, which Post runs at once on the GUI thread or queues to updates_ from other threads.
 * Each closure checks the QPointer guard before it touches the window. Start shows the window at
 * once, while StartWhenSlow arms a timer that Poll checks between steps of GUI-thread work.
 * RunInBackground spins a local event loop while a std::thread runs the work, and RunWithProgress
 * adds a last delivery of queued updates.
 */
#include "client/ProgressDialog.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <thread>

#include "Common/SizeText.h"

namespace zov::client {

// The window of a CProgressDlg; only touched on the GUI thread.
class ProgressWindow : public QDialog {
 public:
  ProgressWindow(QWidget* owner, std::atomic<bool>& cancelled)
      : QDialog(owner), cancelled_(cancelled) {
    setWindowModality(Qt::ApplicationModal);
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);
    for (QLabel*& line : lines_) {
      line = new QLabel(this);
      line->setTextFormat(Qt::PlainText);
      line->setMinimumWidth(380);
      layout->addWidget(line);
    }
    bar_ = new QProgressBar(this);
    bar_->setRange(0, kScale);
    bar_->setTextVisible(false);
    layout->addWidget(bar_);
    timeLeft_ = new QLabel(this);
    timeLeft_->setTextFormat(Qt::PlainText);
    layout->addWidget(timeLeft_);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    layout->addWidget(cancel_, 0, Qt::AlignRight);
    // Escape and closing the window also reach reject in QDialog, so they take the same cancel
    // path as the button.
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    elapsed_.start();
  }

  void ApplyFlags(uint32_t flags) {
    flags_ = flags;
    bar_->setVisible(!(flags & progress_flags::kNoProgressBar));
    // A range of 0 to 0 is what makes QProgressBar show a busy indicator; SetProgress recognises
    // this state by maximum() == 0.
    if (flags & progress_flags::kMarqueeProgress) bar_->setRange(0, 0);
    else bar_->setRange(0, kScale);
    // The time line shows only with kAutoTime set and kNoTime clear.
    timeLeft_->setVisible((flags & progress_flags::kAutoTime) && !(flags & progress_flags::kNoTime));
    cancel_->setVisible(!(flags & progress_flags::kNoCancel));
  }

  void SetLine(int line, const QString& text) {
    if (line < 1 || line > 2) return;
    QLabel* label = lines_[line - 1];
    // Paths are elided in the middle so both ends stay readable.
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, 380));
    label->setToolTip(text);
  }

  void SetProgress(uint64_t done, uint64_t total) {
    if (bar_->maximum() == 0) return;  // busy bar
    // Example: done 2500 of total 10000 gives share 0.25 and bar value 2500 of 10000. A total of 0
    // gives share 0 instead of dividing by zero, and min caps done beyond total at a full bar.
    const double share = total == 0 ? 0.0 : static_cast<double>(done) / static_cast<double>(total);
    bar_->setValue(static_cast<int>(std::min(1.0, share) * kScale));
    if (share > 0.0 && timeLeft_->isVisible()) {
      // Linear extrapolation: after 10 s at share 0.25, the time left is 10 × 0.75 / 0.25 = 30
      // seconds. The share > 0 test above keeps this from dividing by zero.
      const double seconds = elapsed_.elapsed() / 1000.0 * (1.0 - share) / share;
      timeLeft_->setText(QStringLiteral("About %1 seconds remaining").arg(qRound(seconds)));
    }
  }

  void ResetTimer() { elapsed_.restart(); }

  void reject() override {
    // Cancel asks the work to stop; the window stays until the work ends.
    cancelled_.store(true);
    // Disabling the button shows that the cancel was taken and keeps it from being pressed again.
    cancel_->setEnabled(false);
    if (cancelHook_) cancelHook_();
  }

  std::function<void()> cancelHook_;

 private:
  // 64-bit progress on the int-ranged bar.
  static constexpr int kScale = 10000;

  std::atomic<bool>& cancelled_;
  QLabel* lines_[2] = {};
  QProgressBar* bar_ = nullptr;
  QLabel* timeLeft_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QElapsedTimer elapsed_;
  uint32_t flags_ = 0;
};

namespace {

// Without an application object there is no event loop to queue to, so every caller counts as the
// GUI thread and runs its updates directly.
bool OnGuiThread() {
  return QCoreApplication::instance() == nullptr ||
         QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

// The window keeps a reference to cancelled_, so a press of Cancel sets the very flag that
// HasUserCancelled reads.
CProgressDlg::CProgressDlg(QWidget* owner) : window_(new ProgressWindow(owner, cancelled_)) {}

CProgressDlg::~CProgressDlg() {
  if (started_) Stop();
  // Null when the owner destroyed the window: it is not deleted twice.
  delete window_.data();
}

void CProgressDlg::Post(std::function<void(ProgressWindow&)> update) {
  // The guard is read on the GUI thread only, where the window goes.
  auto run = [this, update = std::move(update)] {
    // The guard is checked when the closure runs, not when it is posted, so an update queued
    // before the owner destroyed the window is dropped.
    if (window_ != nullptr) update(*window_);
  };
  if (OnGuiThread()) {
    run();
  } else {
    // updates_ lives on the GUI thread, so the queued closure runs in that thread's event loop.
    QMetaObject::invokeMethod(&updates_, std::move(run), Qt::QueuedConnection);
  }
}

void CProgressDlg::SetFlags(uint32_t flags) {
  // flags_ is atomic, so flags() returns the new value on any thread even before the posted update
  // reaches the window.
  flags_ = flags;
  // Widgets change on the GUI thread only, whichever thread asks.
  Post([flags](ProgressWindow& window) { window.ApplyFlags(flags); });
}

bool CProgressDlg::Start() {
  // Returns false once the owner has destroyed the window.
  if (window_ == nullptr) return false;
  window_->show();
  started_ = true;
  return true;
}

void CProgressDlg::StartWhenSlow() {
  // The dialog counts as started but stays hidden; a valid sinceStart_ is what tells Poll to wait
  // for the delay.
  started_ = true;
  sinceStart_.start();
}

void CProgressDlg::Poll() {
  // How long GUI-thread work runs before its dialog shows.
  constexpr qint64 kShowDelayMs = 1000;
  if (!started_ || window_ == nullptr) return;
  if (!window_->isVisible()) {
    // Example: Poll at 400 ms after StartWhenSlow returns without showing; a call after 1000 ms
    // shows the window. A dialog shown by Start is already visible and skips this branch.
    if (!sinceStart_.isValid() || !sinceStart_.hasExpired(kShowDelayMs)) return;
    window_->show();
  }
  // Lets the window paint and take a Cancel click while the GUI thread is busy with the work.
  QCoreApplication::processEvents();
}

void CProgressDlg::Stop() {
  if (window_ != nullptr) window_->hide();
  started_ = false;
  // Disarms the delay, so a later Poll does not show the window unless it is started again.
  sinceStart_.invalidate();
}

bool CProgressDlg::AskAside(const std::function<bool()>& question) {
  const bool shown = window_ != nullptr && window_->isVisible();
  if (shown) window_->hide();
  const bool goOn = question();
  // The window shows again only if the work goes on, the dialog is still started, and the window
  // survived the question.
  if (shown && goOn && started_ && window_ != nullptr) window_->show();
  return goOn;
}

void CProgressDlg::SetTitle(const QString& title) {
  Post([title](ProgressWindow& window) { window.setWindowTitle(title); });
}

void CProgressDlg::SetLine(int line, const QString& text) {
  Post([line, text](ProgressWindow& window) { window.SetLine(line, text); });
}

void CProgressDlg::SetProgress(uint64_t done, uint64_t total) {
  Post([done, total](ProgressWindow& window) { window.SetProgress(done, total); });
}

void CProgressDlg::ResetTimer() {
  Post([](ProgressWindow& window) { window.ResetTimer(); });
}

void CProgressDlg::SetCancelHook(std::function<void()> hook) {
  // The hook is stored directly, not posted, and is ignored once the window is gone.
  if (window_ != nullptr) window_->cancelHook_ = std::move(hook);
}

// sendPostedEvents runs, right now, the closures still queued to updates_.
void CProgressDlg::DeliverPostedUpdates() { QCoreApplication::sendPostedEvents(&updates_); }

QDialog* CProgressDlg::window() const { return window_.data(); }

uint32_t RunInBackground(const std::function<uint32_t()>& work) {
  QEventLoop loop;
  uint32_t status = 0;
  std::thread worker([&] {
    // The worker writes status before it queues the quit, and the join below orders that write
    // before the return.
    status = work();
    // Quit the loop on the GUI thread, after every update the work posted.
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  return status;
}

uint32_t RunWithProgress(CProgressDlg& dialog, const std::function<uint32_t()>& work) {
  // A dialog the caller has already started is left as it is.
  if (!dialog.started()) dialog.Start();
  const uint32_t status = RunInBackground(work);
  // Updates posted just before the end still reach the window.
  dialog.DeliverPostedUpdates();
  return status;
}

void RunOnGuiThread(const std::function<void()>& function) {
  if (OnGuiThread()) {
    function();
    return;
  }
  // BlockingQueuedConnection makes the worker wait until the function has run. The OnGuiThread
  // check above keeps the GUI thread from blocking on its own queue, which would deadlock.
  QMetaObject::invokeMethod(QCoreApplication::instance(), function,
                            Qt::BlockingQueuedConnection);
}

}  // namespace zov::client
