// Drawing pieces of the client's dialogs:
//  - CParagraph: a text split into words and drawn word-wrapped into a
//    rectangle, cut short with "..." when it does not fit;
//  - CDialogHeaderCtrl: the coloured band across the top of the search,
//    settings and folder-properties sheets: an icon, a bold title and a
//    word-wrapped description (a CParagraph);
//  - CFontStatic: a static text with its own face, size, style and alignment,
//    always plain text (it shows server-supplied names).
//
// GUI thread only.
#pragma once

#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <vector>

#include "client/Looks.h"

namespace zov::client {

class CParagraph {
 public:
  enum Alignment { kLeft = 0, kCentred = 1, kRight = 2 };

  // One line as drawn: its text and the top-left corner of the text.
  struct Line {
    QString text;
    QPoint topLeft;
  };

  explicit CParagraph(Alignment alignment = kLeft) : alignment_(alignment) {}

  // Stores the text and splits it into words: a line feed counts as a space,
  // a carriage return is dropped, a run of spaces keeps its first; each word
  // ends with its space, and what follows the last space is the last word
  // (possibly empty).
  void SetText(const QString& text);
  const QStringList& words() const { return words_; }

  void SetRect(const QRect& rect) { rect_ = rect; }
  const QRect& rect() const { return rect_; }

  // The lines that Draw paints with the font of `metrics`: words fill a line
  // while they fit; when the next line would not fit the rectangle the text
  // ends with "...". A word wider than the rectangle gets a line of its own.
  std::vector<Line> Layout(const QFontMetrics& metrics) const;

  // Paints Layout with the painter's font.
  void Draw(QPainter& painter) const;

 private:
  int LineX(int lineWidth) const;

  Alignment alignment_;
  QString text_;
  QStringList words_;
  QRect rect_;
};

class CDialogHeaderCtrl : public QWidget {
  Q_OBJECT
 public:
  // Height of the band (its least; a description that needs more lines
  // makes it taller) and the room a sheet makes for it.
  static constexpr int kBandHeight = 65;
  static constexpr int kTextOffset = 50;
  static constexpr int kMargin = 5;

  explicit CDialogHeaderCtrl(QWidget* parent = nullptr);

  void SetTitle(const QString& title);
  void SetIcon(const QIcon& icon);
  void SetDescription(const QString& description);

  const QString& title() const { return title_; }
  const CParagraph& paragraph() const { return paragraph_; }

  // The band's colour (the look's window colour tinted by its highlight) and
  // its text's colour (the look's text, or black or white where that would
  // be less than 4.5:1 against the band).
  QColor bandColour() const;
  QColor textColour() const;

  // True when the description shows whole in a band of `band`'s size: no
  // word left out or cut short with "...", and the last line inside the band.
  bool DescriptionFits(const QSize& band) const;

  // The band is as wide as its title needs and, at a width, as tall as its
  // description needs there (never less than kBandHeight).
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  // Puts a new band at the top of `sheet`'s layout (a QBoxLayout) and
  // returns it; a sheet that was given a size grows by the band's height.
  static CDialogHeaderCtrl* AddToSheet(QWidget* sheet);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Where the description is laid out in a band of `band`'s size.
  static QRect DescriptionRect(const QSize& band);

  QFont titleFont_;
  QFont descriptionFont_;
  QString title_;
  QIcon icon_;
  CParagraph paragraph_;
};

class CFontStatic : public QLabel {
  Q_OBJECT
 public:
  // Style flags of SetFontStyle.
  static constexpr unsigned kHeavy = 0x1;
  static constexpr unsigned kItalic = 0x2;
  static constexpr unsigned kUnderline = 0x4;
  static constexpr unsigned kStrikeout = 0x8;
  static constexpr unsigned kAntialiased = 0x10;
  static constexpr unsigned kCentred = 0x20;
  static constexpr unsigned kRight = 0x80;

  explicit CFontStatic(QWidget* parent = nullptr);

  // Face (empty: the system's choice) and pixel size replaced; each style
  // flag given switches its style on for good; the alignment is set anew
  // (centred, else right, else left). Other bits mean nothing.
  void SetFontStyle(const QString& faceName, int size, unsigned flags);

 private:
  bool heavy_ = false;
  bool italic_ = false;
  bool underline_ = false;
  bool strikeout_ = false;
  bool antialiased_ = false;
};

}  // namespace zov::client
