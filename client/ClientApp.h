// CSLVClientApp: the desktop client's application object. It prepares the
// process (application and desktop names, icon theme), takes the one
// optional command-line argument (a folder, remembered in the profile's
// paths), creates and shows the main frame, and opens the user guide.
//
// It owns the profile and the real dialogs (Prompts) that every window of
// the client uses. GUI thread only.
#pragma once

#include <QString>
#include <memory>

#include "client/ClientProfile.h"
#include "client/KeptFileOperations.h"
#include <QUrl>

#include "client/Prompts.h"

namespace zov::client {

class CMainFrame;

// The product's web address, quoted by the help message.
inline constexpr char kWebAddress[] = "https://www.zovrine.example/salvora";

// Opens "Salvora User Guide.html" from the program folder with the
// desktop's browser (ShowWebPage); a missing file gives the help message.
void ShowUserGuide(Prompts& prompts, DesktopOpener& opener, QWidget* owner);

// Shows `page` (a file or a web address) with the desktop's program for
// `pageType` itself (DesktopOpener::ShowPage). Without one it says that no
// browser can show the page; a program that could not be started is said
// when the desktop reports it. `prompts` must outlive the start.
void ShowWebPage(Prompts& prompts, DesktopOpener& opener, QWidget* owner, const QUrl& page,
                 const QString& pageType);

// Says that no web browser can show `page` (a file or an address).
void ShowNoBrowser(Prompts& prompts, QWidget* owner, const QString& page);

class CSLVClientApp {
 public:
  // `prompts` replaces the real dialogs (tests); null keeps them.
  explicit CSLVClientApp(Prompts* prompts = nullptr);
  ~CSLVClientApp();

  // Start-up: stores the folder argument (argv[1], taken as the bytes it
  // is), creates and shows the main frame. True keeps the program running.
  bool InitInstance(int argc, char** argv);

  // Adds a folder to the remembered paths, with "/" appended when missing.
  void StoreCommandLinePath(const QString& folder);

  // Opens the user guide (ShowUserGuide).
  void ShowHelpFile(QWidget* owner);

  ClientProfile& profile() { return *profile_; }
  Prompts& prompts() { return *prompts_; }
  CMainFrame* mainFrame() const { return frame_.get(); }

 private:
  std::unique_ptr<ClientProfile> profile_;
  DialogPrompts dialogs_;
  Prompts* prompts_;
  std::unique_ptr<CMainFrame> frame_;
};

}  // namespace zov::client
