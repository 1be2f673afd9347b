// Progress of long operations.
//
// CProgressDlg holds one progress dialog for an operation: a title, two
// lines of text, a bar (or a busy bar), an optional time left, and a Cancel
// button whose press the operation reads with HasUserCancelled. Its setters
// may be called from any thread: work runs on a worker thread while the GUI
// thread keeps painting (see RunWithProgress). Destroying the holder stops a
// started dialog.
//
// The window is a child of its owner, so an owner that goes while the
// operation runs (a file manager closing a Properties window) takes the
// window with it; the holder then never touches the window again, and its
// setters and Start, Poll and Stop do nothing.
//
// RunWithProgress runs one piece of work on a worker thread while a modal
// progress dialog shows, and returns the work's status once it has ended;
// the GUI thread's events keep running meanwhile. The work checks for a
// cancel only where it chooses to (between batches or files).
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

class QLabel;
class QProgressBar;

namespace zov::client {

// Flags of the dialog, bits that callers combine.
namespace progress_flags {
inline constexpr uint32_t kNormal = 0x00;
inline constexpr uint32_t kAutoTime = 0x02;       // show the time left
inline constexpr uint32_t kNoTime = 0x04;         // no time line
inline constexpr uint32_t kNoMinimize = 0x08;
inline constexpr uint32_t kNoProgressBar = 0x10;
inline constexpr uint32_t kMarqueeProgress = 0x20;  // busy bar
inline constexpr uint32_t kNoCancel = 0x40;
}  // namespace progress_flags

class ProgressWindow;

class CProgressDlg {
 public:
  explicit CProgressDlg(QWidget* owner = nullptr);
  ~CProgressDlg();
  CProgressDlg(const CProgressDlg&) = delete;
  CProgressDlg& operator=(const CProgressDlg&) = delete;

  // Thread-safe, as the setters below.
  void SetFlags(uint32_t flags);
  uint32_t flags() const { return flags_.load(); }

  // Shows the dialog; true when it shows.
  bool Start();
  // For work that runs on the GUI thread itself: arms the dialog without
  // showing it; Poll shows it once the work has taken longer than a moment,
  // so a quick piece of work never flashes a window.
  void StartWhenSlow();
  // Between steps of such work: shows an armed dialog whose moment has
  // passed, and lets a shown dialog paint and take a press of Cancel (it is
  // modal, so other windows get no input meanwhile; timers still run).
  void Poll();
  // Hides it (also done by the destructor when started).
  void Stop();
  bool started() const { return started_; }

  // Thread-safe setters and the cancel flag.
  void SetTitle(const QString& title);
  void SetLine(int line, const QString& text);  // line 1 or 2
  void SetProgress(uint64_t done, uint64_t total);
  void ResetTimer();
  bool HasUserCancelled() const { return cancelled_.load(); }
  // What the Cancel button does; callable from any thread.
  void Cancel() { cancelled_.store(true); }
  // Also run (on the GUI thread) when the user presses Cancel: a job that
  // waits on a call ends it from here.
  void SetCancelHook(std::function<void()> hook);

  // For a question asked in the middle of the work (GUI thread): a shown
  // dialog hides while `question` runs, so the question stands alone, and
  // shows again when `question` answers true (the work goes on). Returns
  // what `question` returned.
  bool AskAside(const std::function<bool()>& question);

  // GUI thread: runs the updates that other threads posted and that have
  // not reached the window yet.
  void DeliverPostedUpdates();

  // The dialog window (GUI thread), for tests and screenshots; null once
  // its owner destroyed it.
  QDialog* window() const;

 private:
  // Runs `update` on the GUI thread (at once when called there), if the
  // window is still there then.
  void Post(std::function<void(ProgressWindow&)> update);

  // Owned and deleted by the destructor, unless the owner went first and
  // took it along (the guard is null then).
  QPointer<ProgressWindow> window_;
  // Receives the updates posted from other threads; lives on the GUI thread
  // as long as the holder, whatever happens to the window.
  QObject updates_;
  std::atomic<uint32_t> flags_{0};
  bool started_ = false;
  QElapsedTimer sinceStart_;  // valid while armed by StartWhenSlow
  std::atomic<bool> cancelled_{false};
};

// Runs `work` on a worker thread while the GUI thread's events run (the
// file transfer shows its own dialogs from there); returns its status.
uint32_t RunInBackground(const std::function<uint32_t()>& work);

// Runs `work` on a worker thread under a started `dialog` (its flags and
// title already set) and returns what `work` returned. The GUI thread's
// events run until the work ends; input to other windows is blocked by the
// dialog's modality.
uint32_t RunWithProgress(CProgressDlg& dialog, const std::function<uint32_t()>& work);

// Runs `function` on the GUI thread and waits for it (from a worker thread);
// on the GUI thread it just runs it. Mid-work questions go through here.
void RunOnGuiThread(const std::function<void()>& function);

}  // namespace zov::client
