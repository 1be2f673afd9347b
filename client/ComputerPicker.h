// The computer picker: the dialog in which the user chooses the computers
// whose bins to connect ("Connect to SLV Server..."). Linux has no directory
// of computers to browse, so the dialog is our own: a field for typed names
// (several separated by ';', ',', blanks or new lines) and a list of the
// remembered servers to choose from. Typed names are checked: only host
// names and IP address literals pass, so nothing else reaches a connection,
// a service principal or the remembered servers.
//
//  - ZOVADObjectPickerItem: one chosen computer (name; the other fields stay
//    empty here).
//  - ZOVADObjectPicker: prepares, shows the dialog and collects the items.
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;

namespace zov::client {

struct ZOVADObjectPickerItem {
  QString name;
  QString directoryPath;
  QString objectClass;
  QString userPrincipalName;
};

// The names of a typed text, in order, trimmed, empty entries dropped;
// `refused` gets those that are neither a host name nor an IP literal.
QStringList ParseComputerNames(const QString& typed, QStringList* refused);

// "Select Computers".
class CComputerPickerDialog : public QDialog {
  Q_OBJECT
 public:
  CComputerPickerDialog(const QString& localComputer, const QStringList& remembered,
                        QWidget* parent = nullptr);

  // The chosen names: the remembered ones selected, in list order, then the
  // typed ones, each name once (compared without regard to case).
  const QStringList& chosen() const { return chosen_; }
  QLineEdit* namesEdit() const { return names_; }
  QListWidget* rememberedList() const { return remembered_; }
  QLabel* errorLabel() const { return error_; }

  // OK: refused while a typed name is not a computer name or nothing is chosen.
  void accept() override;

 private:
  QLineEdit* names_ = nullptr;
  QListWidget* remembered_ = nullptr;
  QLabel* error_ = nullptr;
  QStringList chosen_;
};

class ZOVADObjectPicker {
 public:
  // What Pick returns when nothing was picked.
  static constexpr int32_t kEPointer = static_cast<int32_t>(0x80004003);

  // The local computer's name for the title, and the servers to offer.
  void InitDefaults(const QStringList& remembered);

  // Shows the dialog: 0 with the chosen computers as items, or kEPointer
  // when cancelled (the items of an earlier pick are then kept).
  int32_t Pick(QWidget* parent);

  const std::vector<ZOVADObjectPickerItem>& items() const { return items_; }

 private:
  QString localComputer_;
  QStringList remembered_;
  std::vector<ZOVADObjectPickerItem> items_;
};

}  // namespace zov::client
