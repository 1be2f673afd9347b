/*
 * Draws a dialog's heading band: an icon, a bold title, and a description wrapped into the band
 * and cut with "..." when it runs out of room. CParagraph splits the description into words, and
 * Layout places them line by line inside its rectangle. Draw paints that layout, and
 * DescriptionFits reruns it on a copy to test a candidate band size. heightForWidth grows the band
 * until the whole description fits, so the layout sizes the header to its text. CFontStatic is a
 * plain-text, word-wrapping label whose style flags build up over calls.
 */
#include "client/DialogHeader.h"

#include <QBoxLayout>
#include <QPaintEvent>

namespace zov::client {
namespace {

const QString kEllipsis = QStringLiteral("...");

}  // namespace

// Carriage returns vanish, line breaks become spaces and runs of spaces collapse to one. Each word
// keeps its following space, so the joined words give the normalised text back. For example,
// "a\r\n  b" becomes "a b", with the words "a " and "b". An empty text still yields one empty
// word.
void CParagraph::SetText(const QString& text) {
  text_ = text;
  QString normal;
  normal.reserve(text.size());
  for (QChar c : text) {
    if (c == QLatin1Char('\r')) continue;
    if (c == QLatin1Char('\n')) c = QLatin1Char(' ');
    if (c == QLatin1Char(' ') && normal.endsWith(QLatin1Char(' '))) continue;
    normal += c;
  }
  words_.clear();
  int start = 0;
  for (int i = 0; i < normal.size(); ++i) {
    if (normal[i] == QLatin1Char(' ')) {
      words_ << normal.mid(start, i - start + 1);
      start = i + 1;
    }
  }
  words_ << normal.mid(start);
}

// Lines are inset 2 pixels from the edge. Centred, a 40-pixel line in a 100-pixel rectangle at x
// 10 starts at 10 + 2 + 30 = 42.
int CParagraph::LineX(int lineWidth) const {
  switch (alignment_) {
    case kCentred: return rect_.x() + 2 + (rect_.width() - lineWidth) / 2;
    case kRight: return rect_.x() + rect_.width() - lineWidth - 2;
    case kLeft: break;
  }
  return rect_.x() + 2;
}

std::vector<CParagraph::Line> CParagraph::Layout(const QFontMetrics& metrics) const {
  std::vector<Line> lines;
  const int width = rect_.width();
  const int height = rect_.height();
  const int top = rect_.y();
  const int lineHeight = metrics.height();
  const int ellipsis = metrics.horizontalAdvance(kEllipsis);
  auto addLine = [&](const QString& text, int lineWidth, int dy) {
    lines.push_back({text, QPoint(LineX(lineWidth), top + dy)});
  };

  QString line;
  // Both start at 2: the inset counts in each line's width, and the first line sits 2 pixels below
  // the top.
  int lineWidth = 2;
  int dy = 2;
  for (int i = 0; i < words_.size(); ++i) {
    const QString& word = words_[i];
    const int wordWidth = metrics.horizontalAdvance(word);
    if (i + 1 < words_.size()) {
      const int nextWidth = metrics.horizontalAdvance(words_[i + 1]);
      if (nextWidth + wordWidth + lineWidth >= width && dy + 2 * lineHeight >= height) {
        // This word and the next do not fit on this line, and there is no
        // room for another line: end with "...".
        if (wordWidth + ellipsis + lineWidth < width) {
          // Keeps this word when it and the ellipsis still fit; otherwise the line ends as built
          // so far.
          addLine(line + word + kEllipsis, lineWidth + wordWidth + ellipsis, dy);
        } else {
          addLine(line + kEllipsis, lineWidth + ellipsis, dy);
        }
        return lines;
      }
    }
    // A word that fits joins the current line. Otherwise dy + 2 * lineHeight >= height means the
    // current line plus one more would not fit, so the text is cut here instead of wrapping.
    if (wordWidth + lineWidth < width) {
      line += word;
      lineWidth += wordWidth;
    } else if (dy + 2 * lineHeight >= height) {
      if (ellipsis + lineWidth < width || dy + 2 * lineHeight < height) {
        addLine(line + kEllipsis, lineWidth + ellipsis, dy);
      }
      return lines;
    } else if (wordWidth + lineWidth > width) {
      addLine(line, lineWidth, dy);
      dy += lineHeight;
      line = word;
      // The new line restarts at the 2-pixel inset plus the carried word.
      lineWidth = 2 + wordWidth;
    } else {
      line += word;
      lineWidth += wordWidth;
    }
  }
  // The last partial line is added only if it holds text.
  if (!line.isEmpty()) addLine(line, lineWidth, dy);
  return lines;
}

void CParagraph::Draw(QPainter& painter) const {
  const QFontMetrics metrics = painter.fontMetrics();
  for (const Line& line : Layout(metrics)) {
    // topLeft is the line's top, and adding the ascent gives the baseline that drawText expects.
    painter.drawText(line.topLeft + QPoint(0, metrics.ascent()), line.text);
  }
}

CDialogHeaderCtrl::CDialogHeaderCtrl(QWidget* parent) : QWidget(parent) {
  titleFont_.setFamily(QStringLiteral("Tahoma"));
  titleFont_.setPixelSize(13);
  titleFont_.setBold(true);
  descriptionFont_.setFamily(QStringLiteral("Tahoma"));
  descriptionFont_.setPixelSize(13);
  paragraph_.SetText(QString());
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // With a fixed vertical policy and height-for-width, the layout asks heightForWidth for the band
  // height at each width instead of stretching the band.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void CDialogHeaderCtrl::SetTitle(const QString& title) {
  title_ = title;
  // The title's width sets minimumSizeHint, so the layout must ask again.
  updateGeometry();
  update();
}

void CDialogHeaderCtrl::SetIcon(const QIcon& icon) {
  icon_ = icon;
  update();
}

void CDialogHeaderCtrl::SetDescription(const QString& description) {
  paragraph_.SetText(description);
  // The description decides heightForWidth, so the layout must ask again.
  updateGeometry();
  update();
}

// Static, so DescriptionFits can test sizes other than the current one. The description starts at
// kTextOffset, kMargin + 11 pixels down, below the title.
QRect CDialogHeaderCtrl::DescriptionRect(const QSize& band) {
  return QRect(kTextOffset, kMargin + 11, band.width() - 2 - kTextOffset,
               band.height() - 1 - kMargin);
}

bool CDialogHeaderCtrl::DescriptionFits(const QSize& band) const {
  // Lays out a copy, so testing a size leaves the painted paragraph's rectangle alone.
  CParagraph laidOut = paragraph_;
  laidOut.SetRect(DescriptionRect(band));
  const QFontMetrics metrics(descriptionFont_);
  const std::vector<CParagraph::Line> lines = laidOut.Layout(metrics);
  // Lines are the words run together, so a cut shows as a difference.
  QString shown;
  for (const CParagraph::Line& line : lines) shown += line.text;
  if (shown != paragraph_.words().join(QString())) return false;
  // The band's frame takes its last row.
  return lines.empty() || lines.back().topLeft.y() + metrics.height() <= band.height() - 1;
}

int CDialogHeaderCtrl::heightForWidth(int width) const {
  // Grows a pixel at a time until the description fits; bounded, since a
  // width too narrow for any line never fits.
  const int limit = kBandHeight + 40 * QFontMetrics(descriptionFont_).height();
  int height = kBandHeight;
  while (height < limit && !DescriptionFits(QSize(width, height))) ++height;
  return height;
}

QSize CDialogHeaderCtrl::minimumSizeHint() const {
  const int title = QFontMetrics(titleFont_).horizontalAdvance(title_);
  // Only the title counts toward the width; the description wraps to whatever width it is given.
  return QSize(kTextOffset + 2 + title + kMargin, kBandHeight);
}

QSize CDialogHeaderCtrl::sizeHint() const {
  const QSize least = minimumSizeHint();
  // Height is what the description needs at that minimum width.
  return QSize(least.width(), heightForWidth(least.width()));
}

CDialogHeaderCtrl* CDialogHeaderCtrl::AddToSheet(QWidget* sheet) {
  auto* header = new CDialogHeaderCtrl(sheet);
  if (auto* layout = qobject_cast<QBoxLayout*>(sheet->layout())) {
    // Inserted at index 0, above the sheet's content. A sheet without a box layout gets the header
    // only as a child.
    layout->insertWidget(0, header);
  }
  // A sheet not sized yet opens at what its layout, the band included, needs.
  if (sheet->testAttribute(Qt::WA_Resized)) {
    // Grows an already-sized sheet by the band and a margin, so its content keeps its room.
    sheet->resize(sheet->width(), sheet->height() + kBandHeight + kMargin);
  }
  return header;
}

QColor CDialogHeaderCtrl::bandColour() const {
  // The window's colour tinted with the look's highlight.
  const QColor window = palette().color(QPalette::Window);
  const QColor tint = palette().color(QPalette::Highlight);
  // Each channel is 80% window and 20% highlight. White with a pure blue highlight gives (0.8,
  // 0.8, 1.0).
  return QColor::fromRgbF(window.redF() * 0.8 + tint.redF() * 0.2,
                          window.greenF() * 0.8 + tint.greenF() * 0.2,
                          window.blueF() * 0.8 + tint.blueF() * 0.2);
}

QColor CDialogHeaderCtrl::textColour() const {
  return ReadableTextOn(bandColour(), palette().color(QPalette::WindowText));
}

void CDialogHeaderCtrl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect band = rect();
  // The band and its text follow the look.
  painter.fillRect(band, bandColour());
  painter.setPen(palette().color(QPalette::Mid));
  // The frame is drawn one pixel in from the right and bottom, so both edges lie inside the
  // widget.
  painter.drawRect(band.adjusted(0, 0, -1, -1));
  if (!icon_.isNull()) {
    // The icon fills a 32 by 32 square at the margin. With no icon set, nothing is drawn there.
    icon_.paint(&painter, QRect(kMargin, kMargin, 32, 32));
  }
  painter.setPen(textColour());
  painter.setFont(titleFont_);
  painter.drawText(QPoint(band.left() + kTextOffset + 2,
                          band.top() + kMargin + painter.fontMetrics().ascent()),
                   title_);
  painter.setFont(descriptionFont_);
  // The rectangle is reset at each paint, so the text follows the current size.
  paragraph_.SetRect(DescriptionRect(band.size()));
  paragraph_.Draw(painter);
}

CFontStatic::CFontStatic(QWidget* parent) : QLabel(parent) {
  // Plain text, so markup characters in a caption show as typed.
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QFont face = font();
  face.setFamily(QStringLiteral("MS Sans Serif"));
  face.setPixelSize(8);
  setFont(face);
}

void CFontStatic::SetFontStyle(const QString& faceName, int size, unsigned flags) {
  // Flags accumulate across calls: a style set once stays set even when a later call omits it.
  heavy_ = heavy_ || (flags & kHeavy);
  italic_ = italic_ || (flags & kItalic);
  underline_ = underline_ || (flags & kUnderline);
  strikeout_ = strikeout_ || (flags & kStrikeout);
  antialiased_ = antialiased_ || (flags & kAntialiased);

  QFont face = font();
  // An empty face name starts from a default QFont instead of the label's font, though size and
  // styles are still applied.
  if (!faceName.isEmpty()) face.setFamily(faceName);
  else face = QFont();
  face.setPixelSize(size);
  face.setWeight(heavy_ ? QFont::Black : QFont::Normal);
  face.setItalic(italic_);
  face.setUnderline(underline_);
  face.setStrikeOut(strikeout_);
  face.setStyleStrategy(antialiased_ ? QFont::PreferAntialias : QFont::PreferDefault);
  setFont(face);

  Qt::Alignment horizontal = Qt::AlignLeft;
  // With both kCentred and kRight set, centring wins.
  if (flags & kCentred) horizontal = Qt::AlignHCenter;
  else if (flags & kRight) horizontal = Qt::AlignRight;
  // The text keeps the look's colours (a fixed black was unreadable on the
  // dark looks).
  setAlignment(horizontal | Qt::AlignTop);
}

}  // namespace zov::client
