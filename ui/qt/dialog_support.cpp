/*
 * Collects the small helpers that the Qt windows share: translated strings, the application's icon
 * and identity, button sizing, labels that update only on change, and right-to-left layout.
 * ElidedLabel keeps the full text apart from the shown one and works out the ellipsis again on
 * each resize. A long file name therefore fits whatever width the layout gives it.
 */
#include "ui/qt/dialog_support.h"

#include <QApplication>
#include <QPushButton>
#include <QResizeEvent>
#include <algorithm>

#include "i18n/gui_lang.h"
#include "i18n/resource_manager.h"

namespace curatrix {

QString Tr(const char* english) {
    return QString::fromStdString(GetString(english));
}

QIcon ApplicationIcon() {
    QIcon bundled;
    // Each image is registered with its own size, so Qt picks the nearest one for a requested
    // size.
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        bundled.addFile(QStringLiteral(":/curatrix/icons/curatrix-%1.png").arg(size),
                        QSize(size, size));
    }
    // The theme's icon wins; the built-in images are used only when the theme has no icon of this
    // name.
    return QIcon::fromTheme(QString::fromLatin1(kDesktopEntryName), bundled);
}

void ApplyApplicationIdentity() {
    QCoreApplication::setApplicationName(QString::fromLatin1(kDesktopEntryName));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopEntryName));
    QApplication::setWindowIcon(ApplicationIcon());
}

void FitButtonToText(QPushButton* button) {
    // A button never narrower than the usual 75-unit width, and wide enough for its text
    // with a margin of one "M" on each side.
    const QFontMetrics metrics(button->font());
    // An ampersand marks a mnemonic and is not drawn, so it is left out of the width; for
    // "&Cancel" the width of "Cancel" plus two "M" widths is measured.
    const int needed = metrics.horizontalAdvance(button->text().remove(QLatin1Char('&'))) +
                       2 * metrics.horizontalAdvance(QLatin1Char('M'));
    // The largest of the three wins, so a short text such as "OK" still gets at least 88 pixels.
    button->setMinimumWidth(std::max({needed, button->sizeHint().width(), 88}));
}

bool SetTextIfChanged(QLabel* label, const QString& text) {
    if (label->text() == text) {
        return false;
    }
    label->setText(text);
    return true;
}

void ApplyLanguageLayoutDirection() {
    const Qt::LayoutDirection direction = CurrentLayoutDirection() == LayoutDirection::RightToLeft
                                              ? Qt::RightToLeft
                                              : Qt::LeftToRight;
    // The direction is set only when it differs, so a window made in an unchanged language
    // triggers no relayout.
    if (QApplication::layoutDirection() != direction) {
        QApplication::setLayoutDirection(direction);
    }
}

Qt::Alignment LeadingAlignment() {
    // AlignAbsolute makes AlignRight mean the physical right side, so Qt does not mirror it a
    // second time.
    return QApplication::layoutDirection() == Qt::RightToLeft ? (Qt::AlignRight | Qt::AlignAbsolute)
                                                              : Qt::AlignLeft;
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setAlignment(LeadingAlignment() | Qt::AlignVCenter);
    // An ignored horizontal policy lets the layout make the label narrower than its text; Elide
    // then shortens what it shows.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

bool ElidedLabel::SetFullText(const QString& text) {
    // Equal text returns early, so the tool tip and the ellipsis are not worked out again.
    if (text == full_) {
        return false;
    }
    full_ = text;
    setToolTip(full_);
    Elide();
    return true;
}

QSize ElidedLabel::minimumSizeHint() const {
    // The label can shrink to the width of "...", with the height a plain label would need.
    return {fontMetrics().horizontalAdvance(QStringLiteral("...")),
            QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Elide();
}

void ElidedLabel::Elide() {
    // A negative width is clamped to zero before eliding.
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width()));
    if (shown != text()) {
        setText(shown);
    }
}

}  // namespace curatrix
