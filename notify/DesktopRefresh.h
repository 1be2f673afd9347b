// DesktopRefresh: asks the desktop to show the trash and the desktop folder
// afresh, by the file manager's change signal on the user's session bus.
#pragma once

namespace zov::notify {

// Sends the signal `FilesAdded` of `org.kde.KDirNotify` for "trash:/" and
// "desktop:/" on the session bus. Nothing waits for the desktop: the signals
// are only handed to the bus. False when there is no session bus.
bool AskDesktopToRefresh();

}  // namespace zov::notify
