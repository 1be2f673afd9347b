/*
 * Specializes QSpinBox so that both the validator and the value parser strip the locale's group
 * separator before reading the text with the locale. CommitText lets a caller push typed text into
 * the value only when that text validates as Acceptable.
 */
#include "client/NumberEdit.h"

#include <QLineEdit>
#include <QLocale>

namespace zov::client {

CNumberEdit::CNumberEdit(int minimum, int maximum, QWidget* parent) : QSpinBox(parent) {
  setRange(minimum, maximum);
  setGroupSeparatorShown(false);
  setAlignment(Qt::AlignRight);
  setMinimumWidth(90);
}

QString CNumberEdit::WithoutGroupSeparators(const QString& text) const {
  QString digits = text.trimmed();
  digits.remove(locale().groupSeparator());
  return digits;
}

QValidator::State CNumberEdit::validate(QString& text, int& position) const {
  Q_UNUSED(position);
  const QString digits = WithoutGroupSeparators(text);
  // Empty text is Intermediate rather than Invalid, so the user can clear the field while typing.
  if (digits.isEmpty()) return QValidator::Intermediate;
  bool isNumber = false;
  const qlonglong number = locale().toLongLong(digits, &isNumber);
  if (!isNumber) return QValidator::Invalid;
  // A value above the maximum is Invalid, which rejects the keystroke. A value below the minimum
  // is only Intermediate: with minimum 10, typing "1" must be allowed on the way to "15".
  if (number > maximum()) return QValidator::Invalid;
  return number < minimum() ? QValidator::Intermediate : QValidator::Acceptable;
}

int CNumberEdit::valueFromText(const QString& text) const {
  return locale().toInt(WithoutGroupSeparators(text));
}

bool CNumberEdit::CommitText() {
  QString text = lineEdit()->text();
  int position = 0;
  // interpretText runs only on acceptable text, so a partial or out-of-range entry leaves the
  // value as it was.
  if (validate(text, position) != QValidator::Acceptable) return false;
  interpretText();
  return true;
}

}  // namespace zov::client
