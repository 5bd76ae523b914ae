#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// One line of text in runs, each with an optional font and colour: what the
// station status line is made of. A run without a font is drawn and measured
// in the font of the field that shows it; one without a colour in the
// field's text colour.
struct StyledRun {
  QString text;
  std::optional<QFont> font;
  std::optional<QColor> color;

  bool operator==(const StyledRun&) const = default;
};

class StyledText {
 public:
  void append(QString text, std::optional<QFont> font = std::nullopt,
              std::optional<QColor> color = std::nullopt);

  const QList<StyledRun>& runs() const { return runs_; }
  QString plainText() const;
  bool isEmpty() const { return plainText().isEmpty(); }
  // The width of the line drawn on one line, runs without a font in `fieldFont`.
  qreal width(const QFont& fieldFont) const;
  // The tallest run's line height.
  qreal height(const QFont& fieldFont) const;

  bool operator==(const StyledText&) const = default;

 private:
  QList<StyledRun> runs_;
};

}  // namespace velmora
