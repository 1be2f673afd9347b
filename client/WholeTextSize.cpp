#include "client/WholeTextSize.h"

#include <QEvent>
#include <QLayout>
#include <QWidget>

namespace zov::client {
namespace {

// Sizes its window at the window's first show, then goes.
class WholeTextSizer : public QObject {
 public:
  explicit WholeTextSizer(QWidget* window) : QObject(window), window_(window) {
    window->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // The show event comes after Qt chose the size and before the window
    // appears on the screen.
    if (watched == window_ && event->type() == QEvent::Show) {
      window_->removeEventFilter(this);
      if (!window_->testAttribute(Qt::WA_Resized)) Fit();
      deleteLater();
    }
    return false;
  }

 private:
  void Fit() {
    QLayout* layout = window_->layout();
    if (layout == nullptr) return;
    layout->activate();
    const int width = qBound(window_->minimumWidth(),
                             qMax(window_->width(), layout->totalSizeHint().width()),
                             window_->maximumWidth());
    const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                   : layout->totalSizeHint().height();
    const int height = qBound(window_->minimumHeight(), qMax(window_->height(), needed),
                              window_->maximumHeight());
    window_->resize(width, height);
    // Qt's own choice of size was no caller's.
    window_->setAttribute(Qt::WA_Resized, false);
  }

  QWidget* window_;
};

}  // namespace

void OpenShowingAllText(QWidget* window) { new WholeTextSizer(window); }

}  // namespace zov::client
