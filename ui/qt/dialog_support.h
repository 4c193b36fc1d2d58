#pragma once

#include <QLabel>
#include <QString>
#include <string>

class QPushButton;
class QWidget;

namespace curatrix {

// A translated text as Qt wants it.
QString Tr(const char* english);
inline QString ToQString(const std::string& text) {
    return QString::fromStdString(text);
}

// Widens the button so that its whole text fits, with the usual margins.
void FitButtonToText(QPushButton* button);

// Sets the label's text only when it differs, so a stream of equal notifications costs no
// layout or repaint. True when the text changed.
bool SetTextIfChanged(QLabel* label, const QString& text);

// Lays the application out right to left when the user-interface language reads that way.
// Every window calls it when it is made, after the language is known.
void ApplyLanguageLayoutDirection();

// The side a line of text starts on in the application's direction. Qt aligns a label by the
// direction of its text, so an English text in a right-to-left window would start on the
// left; this keeps every label on the reading side of the window.
Qt::Alignment LeadingAlignment();

// A one-line label that shortens its text with an ellipsis at the end when it does not fit;
// the whole text stays available (and shows as its tool tip).
class ElidedLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    // True when the text changed.
    bool SetFullText(const QString& text);
    const QString& fullText() const { return full_; }
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void Elide();
    QString full_;
};

}  // namespace curatrix
