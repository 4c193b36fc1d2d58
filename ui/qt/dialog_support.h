#pragma once

#include <QIcon>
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

// The name of the program's desktop entry (curatrix.desktop) and of its themed icon.
inline constexpr const char* kDesktopEntryName = "curatrix";

// Gives the application its name, desktop entry and icon, so that every window (main window,
// progress window, dialogs, message boxes) shows the program's icon and docks group the
// windows with the menu entry: on X11 the window class is the application name, on Wayland
// the application id is the entry's name. The icon is the installed one of the icon theme,
// or the copy built into the program when the theme has none.
void ApplyApplicationIdentity();
// The program's icon as ApplyApplicationIdentity finds it.
QIcon ApplicationIcon();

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
