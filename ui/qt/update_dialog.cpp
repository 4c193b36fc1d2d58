/*
 * Builds the Updates page: a group box holding a single-selection list and a right-aligned update
 * button, then a CUpdatePageModel with this widget as its view. The model fills the list through
 * ShowUpdateLines and switches the button through EnableUpdate, and a click is passed to the
 * model's Update.
 */
#include "ui/qt/update_dialog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <map>

#include "ui/qt/dialog_support.h"

namespace curatrix {

CUpdateDialog::CUpdateDialog(CSetupController& setup, ISetupSheetHost& host, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("CUpdateDialog"));
    std::map<int, QString> texts;
    for (const PageText& text : CUpdatePageModel::StaticTexts()) {
        texts[text.id] = ToQString(text.text);
    }
    auto* layout = new QVBoxLayout(this);
    group_ = new QGroupBox(texts[1067], this);
    group_->setObjectName(QStringLiteral("id1067"));
    auto* inside = new QVBoxLayout(group_);
    list_ = new QListWidget(group_);
    list_->setObjectName(QStringLiteral("id1065"));
    list_->setAccessibleName(group_->title().remove(QLatin1Char('&')));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    inside->addWidget(list_);
    layout->addWidget(group_, 1);

    update_ = new QPushButton(texts[1059], this);
    update_->setObjectName(QStringLiteral("id1059"));
    update_->setAccessibleName(QString(texts[1059]).remove(QLatin1Char('&')));
    // Enter never presses Update; it takes a click or Space.
    update_->setAutoDefault(false);
    update_->setDefault(false);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(update_);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    setTabOrder(list_, update_);

    // The model is made only after the list and button exist. The click is connected only once
    // model_ is set, so the handler always finds a model.
    model_ = std::make_unique<CUpdatePageModel>(setup, host, *this);
    connect(update_, &QPushButton::clicked, this, [this] { model_->Update(); });
}

CUpdateDialog::~CUpdateDialog() = default;

void CUpdateDialog::ShowUpdateLines(const std::vector<std::string>& lines) {
    // Each call replaces the whole list; an empty vector leaves it empty.
    list_->clear();
    for (const std::string& line : lines) {
        list_->addItem(ToQString(line));
    }
}

void CUpdateDialog::EnableUpdate(bool enabled) {
    update_->setEnabled(enabled);
}

}  // namespace curatrix
