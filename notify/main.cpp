// ZOV.Notify: run by the engine as the user of a graphical session, after
// the engine found the desktop's delete confirmation switched off (for the
// user or machine-wide). It switches the user's confirmation back on and
// asks the desktop to refresh its trash and desktop views, then ends.
//
// No window, no options: every argument is ignored, and the program always
// ends with 0, since nobody waits for it. What it could not do is said on
// the standard error, which the user's service manager keeps in its journal.
#include <QCoreApplication>
#include <cstdio>

#include "notify/DeleteConfirmation.h"
#include "notify/DesktopRefresh.h"

namespace {

const char* RefusalText(zov::notify::ConfirmationChange change) {
  using zov::notify::ConfirmationChange;
  switch (change) {
    case ConfirmationChange::kNotOwnFile:
      return "the file manager's settings file leads to a file that is not the user's own; "
             "not changed";
    case ConfirmationChange::kLocked:
      return "the delete confirmation is locked by the administrator; not changed";
    case ConfirmationChange::kWriteFailed:
      return "the file manager's settings could not be written";
    default:
      return nullptr;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The application object only serves the bus connection; the arguments
  // it is given are not read by anyone.
  QCoreApplication application(argc, argv);

  // The setting first: it is what lasts, and it must not wait on a bus.
  if (const char* refusal = RefusalText(zov::notify::SwitchDeleteConfirmationOn())) {
    std::fprintf(stderr, "ZOV.Notify: %s\n", refusal);
  }
  zov::notify::AskDesktopToRefresh();
  return 0;
}
