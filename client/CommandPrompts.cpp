/*
 * Holds the status-bar description and tooltip title of each command in one constant table keyed
 * by command id, and applies them to a QAction. SetCommandPrompt scans the table for the id. It
 * puts the description in the status tip and builds a rich-text tooltip from the title in bold
 * over the description. Several ids carry identical texts, for example the pairs of selection
 * commands. One row stores no description; its text is built from kWebAddress when it is applied.
 */
#include "client/CommandPrompts.h"

#include <QAction>
#include <QString>

#include "client/ClientApp.h"

namespace zov::client {
namespace {

// One table row. `id` is matched against the id given to SetCommandPrompt. A null `description`
// means the text is built at apply time. `title` is set in every row.
struct Prompt {
  int id;
  const char* description;
  const char* title;
};

// Searched front to back, stopping at the first row with the id. Every id appears once, so each
// row is reachable. Pairs such as 32791 and 32798 are distinct ids that share the same texts.
constexpr Prompt kPrompts[] = {
    {32775, "Pick a path to a server that is running the Salvora.", "Connect Path"},
    {32776, "Disconnect from a Salvora.", "Disconnect"},
    {32777, "The selected Salvora will be entirely emptied. This action cannot be reversed.",
     "Empty Bin"},
    {32784, "View the number of deleted files and total sizes in the selected folder.",
     "Properties"},
    {32786,
     "Restore all previously deleted files and subfolders under the selected path. If more than "
     "one version exists for a given file, the version number will be added to the file name.",
     "Recover Folder"},
    {32787,
     "All deleted files under the selected folder (including all deleted files in subfolders) "
     "will be permanently deleted from the Salvora. This action cannot be reversed.",
     "Empty Selected"},
    {32788,
     "Restore only the latest version of the selected file(s). Previous versions will remain in "
     "the Salvora.",
     "Restore latest version"},
    {32789,
     "Restore all previous versions of the selected file(s). The version number of the file will "
     "be appended to the filename.",
     "Restore all versions"},
    {32790,
     "Permanently removes ALL VERSIONS of the selected files from the SLV. This action cannot be "
     "reversed.",
     "Remove files"},
    {32791, "Select all items in this view.", "Select all"},
    {32798, "Select all items in this view.", "Select all"},
    {32792, "Clear all your selections.", "Select none"},
    {32799, "Clear all your selections.", "Select none"},
    {32793, "Reverse the current selection.", "Invert selection"},
    {32800, "Reverse the current selection.", "Invert selection"},
    {32796,
     "Restore selected versions of file(s). The version number of the file will be appended to "
     "the filename.",
     "Restore selected version"},
    {32797,
     "Permanently removes selected file versions from the SLV. This action cannot be reversed.",
     "Remove files"},
    {32801, "Open the original folder (if it still exists) in the file manager.", "Explore"},
    {32803, "Pick a server that is running the Salvora.", "Connect Server"},
    {32809,
     "Open the selected deleted version of the file locally. The file will be transferred from "
     "the SLV Server to your local machine and then opened.",
     "Open"},
    {32810,
     "Open the selected deleted version of the file locally. The file will be transferred from "
     "the SLV Server to your local machine, after which you can choose the application in which "
     "it will be opened.",
     "Open with"},
    {32811,
     "Open the latest deleted version of the selected file locally. The file will be transferred "
     "from the SLV Server to your local machine and then opened.",
     "Open"},
    {32812,
     "Open the latest deleted version of the selected file locally. The file will be transferred "
     "from the SLV Server to your local machine, after which you can choose the application in "
     "which it will be opened.",
     "Open with"},
    {32828, nullptr, "Website"},  // the description names the web address
    {32837, "Configure Salvora settings for each volume.", "Configure"},
    {32840, "Search for files in the Salvora beginning at the selected folder.", "Search"},
    {32842, "Refresh the tree.", "Refresh"},
    {32844, "Refresh the list.", "Refresh"},
    {32846,
     "Saves all previously deleted files and subfolders under the selected path to a local "
     "folder. If more than one version exists for a given file, the version number will be added "
     "to the file name.",
     "Save Folder"},
    {32847,
     "Save only the latest version of the selected file(s) to a specified local folder. This and "
     "all previous versions will remain in the Salvora.",
     "Save latest version"},
    {32848,
     "Save all versions of the selected file(s) to a specified local folder. This and all "
     "previous versions will remain in the Salvora. The version number of the file will be "
     "appended to the filename.",
     "Save all versions"},
    {32849,
     "Save the selected file version(s) to a specified local folder. This and all previous "
     "versions will remain in the Salvora. The version number of the file will be appended to "
     "the filename.",
     "Save selected versions"},
    {57664, "Show the program's version and copyright.", "About"},
    {57665, "Quit the application.", "Exit"},
};

}  // namespace

// An id absent from the table falls through the loop and leaves the action's tips as they were.
void SetCommandPrompt(QAction* action, int id) {
  for (const Prompt& prompt : kPrompts) {
    if (prompt.id != id) continue;
    // Only the Website row has a null description. Its text is kWebAddress followed by the fixed
    // sentence, so the address is set in one place. fromLatin1 reads the table's bytes as Latin-1.
    const QString description =
        prompt.description != nullptr
            ? QString::fromLatin1(prompt.description)
            : QString::fromLatin1(kWebAddress) + QStringLiteral(" will be opened in your default browser.");
    // The title is used only in the tooltip. Both texts are HTML-escaped there because the tooltip
    // is rich text, and a "<" or "&" would otherwise be read as markup.
    const QString title = QString::fromLatin1(prompt.title);
    // The status tip is plain text and takes the description unescaped.
    action->setStatusTip(description);
    // Rich text, so that a long description wraps inside the tooltip.
    action->setToolTip(QStringLiteral("<b>%1</b><br>%2").arg(title.toHtmlEscaped(),
                                                            description.toHtmlEscaped()));
    // The first matching row is the only one applied.
    return;
  }
}

}  // namespace zov::client
