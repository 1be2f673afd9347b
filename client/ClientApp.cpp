/*
 * Sets up the client process and its main window, and opens the user guide or another page with
 * the desktop's browser. The application object owns the profile and chooses the prompts: either
 * the ones it is given or its own dialogs. The profile's save-failure notice goes through those
 * prompts, with the main frame as owner. InitInstance names the application, sets the icon,
 * remembers an optional folder argument, and then creates, shows and starts populating the frame.
 * Help goes from ShowUserGuide to ShowWebPage, which falls back to ShowNoBrowser when no program
 * handles the page type.
 */
#include "client/ClientApp.h"

#include <QApplication>
#include <QPointer>
#include <QUrl>

#include "client/FileImageList.h"
#include "client/LocalPaths.h"
#include "client/MainFrame.h"
#include "client/QtText.h"
#include "platform/FileInfo.h"
#include "platform/Places.h"

namespace zov::client {

// A null argument makes prompts_ point at the application's own dialogs_, so prompts_ is never
// null.
CSLVClientApp::CSLVClientApp(Prompts* prompts)
    : profile_(std::make_unique<ClientProfile>()),
      prompts_(prompts != nullptr ? prompts : &dialogs_) {
  // frame_ is read when the notice fires, not here: a save that fails before InitInstance creates
  // the frame passes a null owner.
  profile_->SetSaveFailureNotice([this](const QString& message) {
    prompts_->ShowMessage(frame_.get(), message, MessageButtons::kOk, MessageIcon::kWarning);
  });
}

CSLVClientApp::~CSLVClientApp() = default;

bool CSLVClientApp::InitInstance(int argc, char** argv) {
  QApplication::setApplicationName(QStringLiteral("Salvora"));
  QApplication::setApplicationDisplayName(QStringLiteral("Salvora"));
  QGuiApplication::setDesktopFileName(QStringLiteral("zovrine-slv-client"));
  ChooseIconTheme();
  QApplication::setWindowIcon(ProgramIcon());

  // Only argv[1] counts. A missing or empty argument adds nothing, and any further arguments are
  // ignored.
  if (argc > 1 && argv[1] != nullptr && argv[1][0] != '\0') {
    StoreCommandLinePath(ToQString(argv[1]));
  }

  frame_ = std::make_unique<CMainFrame>(*profile_, *prompts_);
  frame_->show();
  frame_->StartPopulating();
  return true;
}

void CSLVClientApp::StoreCommandLinePath(const QString& folder) {
  if (folder.isEmpty()) return;
  QString path = folder;
  // The entry always ends in "/", so "/home/a" is stored as "/home/a/".
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  profile_->add(RememberedList::kPaths, path);
}

void ShowUserGuide(Prompts& prompts, DesktopOpener& opener, QWidget* owner) {
  // The path's own bytes, looked for and handed to the browser as they are:
  // a program folder whose name is not UTF-8 is no other folder to Qt.
  const std::string guide = platform::ProgramFolder() + "/Salvora User Guide.html";
  // The browser starts later and would be told of a missing file only
  // then, so the file is looked for first (following links, as a browser
  // opening it would).
  if (!platform::RealPathOf(guide).ok()) {
    prompts.ShowMessage(owner,
                        QStringLiteral("The help file could not be found. You can always get "
                                       "help on our website ") +
                            QString::fromLatin1(kWebAddress),
                        MessageButtons::kOk, MessageIcon::kInformation);
    return;
  }
  ShowWebPage(prompts, opener, owner, LocalFileUrl(guide), QStringLiteral("text/html"));
}

void ShowWebPage(Prompts& prompts, DesktopOpener& opener, QWidget* owner, const QUrl& page,
                 const QString& pageType) {
  // The messages show a local file by its path and any other page by its full address.
  const QString shown = page.isLocalFile() ? page.toLocalFile() : page.toString();
  const bool started = opener.ShowPage(
      page, pageType, [&prompts, owner = QPointer<QWidget>(owner), shown](const QString& reason) {
        prompts.ShowMessage(owner,
                            QStringLiteral("The web browser could not be started, so '%1' cannot "
                                           "be shown.\n\n%2")
                                .arg(shown, reason),
                            MessageButtons::kOk, MessageIcon::kWarning);
      });
  // False means no program is set up for pageType. A program that later fails to start is reported
  // through the callback instead.
  if (!started) ShowNoBrowser(prompts, owner, shown);
}

void ShowNoBrowser(Prompts& prompts, QWidget* owner, const QString& page) {
  prompts.ShowMessage(owner,
                      QStringLiteral("No web browser is set up on this computer, so '%1' cannot "
                                     "be shown.\n\nInstall a web browser (or choose one in the "
                                     "desktop's default applications) and try again.")
                          .arg(page),
                      MessageButtons::kOk, MessageIcon::kWarning);
}

void CSLVClientApp::ShowHelpFile(QWidget* owner) {
  // A fresh desktop opener is made for each request.
  DesktopOpener desktop;
  ShowUserGuide(*prompts_, desktop, owner);
}

}  // namespace zov::client
