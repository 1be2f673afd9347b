// CNumberEdit: a whole-number field with up and down arrows whose text never
// shows a thousands separator and reads one where the user types it: in the
// user's locale "1,000" and "1000" are both a thousand (a separator dropped
// before the digits are read would otherwise make it 1).
//
// GUI thread only.
#pragma once

#include <QSpinBox>

namespace zov::client {

class CNumberEdit : public QSpinBox {
  Q_OBJECT
 public:
  CNumberEdit(int minimum, int maximum, QWidget* parent = nullptr);

  // True when the text is a number of the range; commits it when it is.
  bool CommitText();

 protected:
  QValidator::State validate(QString& text, int& position) const override;
  int valueFromText(const QString& text) const override;

 private:
  QString WithoutGroupSeparators(const QString& text) const;
};

}  // namespace zov::client
