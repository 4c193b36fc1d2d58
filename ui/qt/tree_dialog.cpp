#include "ui/qt/tree_dialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "ui/category_boxes.h"
#include "ui/qt/dialog_support.h"
#include "ui/size_words.h"

namespace curatrix {

namespace {

constexpr int kCategoryIndent = 24;  // pixels from the "All Galleries" box to its children

QString ObjectName(int id) {
    return QStringLiteral("id%1").arg(id);
}

// The text a screen reader says for a control whose text may carry a mnemonic.
QString WithoutMnemonic(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// A collection title is data, not a translated text: an "&" in it is shown, never a mnemonic.
QString Literal(const std::string& text) {
    return ToQString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QLabel* MakeLabel(QWidget* parent, int id, const QString& text = {}) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(ObjectName(id));
    label->setAlignment(LeadingAlignment() | Qt::AlignVCenter);
    return label;
}

QPushButton* MakeButton(QWidget* parent, int id, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(ObjectName(id));
    button->setAccessibleName(WithoutMnemonic(text));
    // Enter does nothing in the main window: a button is pressed by a click or Space.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}  // namespace

// The boxes under "All Galleries", with the lines that join them to it.
class CTreeDialog::TreePanel : public QWidget {
  public:
    explicit TreePanel(QWidget* parent) : QWidget(parent) {}

    TreeCheckBox* root = nullptr;
    std::vector<TreeCheckBox*> categories;  // top to bottom

  protected:
    // A solid one-pixel line in the text colour from below the middle of "All Galleries"
    // down to the middle of the lowest category box, and from it across to each category box.
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        std::vector<QRect> shown;
        for (const TreeCheckBox* box : categories) {
            if (box->isVisibleTo(this)) {
                shown.push_back(box->geometry());
            }
        }
        if (root == nullptr || shown.empty()) {
            return;
        }
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const QRect top = root->geometry();
        const int x = rtl ? top.right() - top.height() / 2 : top.left() + top.height() / 2;
        int lowest = top.bottom();
        for (const QRect& box : shown) {
            lowest = std::max(lowest, box.center().y());
        }
        QPainter painter(this);
        painter.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::SolidLine));
        painter.drawLine(x, top.bottom() + 1, x, lowest);
        for (const QRect& box : shown) {
            painter.drawLine(x, box.center().y(), rtl ? box.right() : box.left(), box.center().y());
        }
    }
};

CTreeDialog::CTreeDialog(CSetupController& setup, ISetupSheetHost& host, bool add_only,
                         bool removal_only, std::string category_base_uri, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("CTreeDialog"));
    chooser_ = [](QWidget* owner, const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
    };
    Build();
    // The model reports every box at once: the widgets must exist before it does.
    model_ = std::make_unique<CTreePageModel>(setup, host, *this, add_only, removal_only,
                                              std::move(category_base_uri));
}

CTreeDialog::~CTreeDialog() = default;

TreeCheckBox* CTreeDialog::box(int id) const {
    const auto it = boxes_.find(id);
    return it != boxes_.end() ? it->second : nullptr;
}

void CTreeDialog::Build() {
    std::map<int, QString> texts;
    for (const PageText& text : CTreePageModel::StaticTexts()) {
        texts[text.id] = ToQString(text.text);
    }

    auto* layout = new QVBoxLayout(this);
    BuildSourceNotice(layout);
    auto* top = new QHBoxLayout();
    layout->addLayout(top, 1);

    tree_ = new TreePanel(this);
    auto* treeLayout = new QVBoxLayout(tree_);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    treeLayout->setSpacing(2);
    auto add_box = [&](int id) {
        auto* box = new TreeCheckBox(tree_);
        box->setObjectName(ObjectName(id));
        boxes_[id] = box;
        // The tree decides the new check mark; the box only says it was pressed.
        connect(box, &QCheckBox::clicked, this, [this, id] { model_->OnClick(id); });
        return box;
    };
    tree_->root = add_box(kAllCategoriesBoxId);
    tree_->root->setTristate(true);
    treeLayout->addWidget(tree_->root);
    for (const int id : CategoryTreeOrder()) {
        TreeCheckBox* box = add_box(id);
        tree_->categories.push_back(box);
        auto* row = new QHBoxLayout();
        row->addSpacing(kCategoryIndent);
        row->addWidget(box, 1);
        treeLayout->addLayout(row);
    }
    treeLayout->addStretch(1);
    top->addWidget(tree_, 1);

    auto* totals = new QGridLayout();
    totals->setHorizontalSpacing(8);
    const std::pair<int, QLabel**> rows[] = {
        {1063, &toAdd_}, {1062, &toRemove_}, {1061, &installed_}};
    const int captions[] = {1068, 1069, 1070};
    for (int row = 0; row < 3; ++row) {
        QLabel* caption = MakeLabel(this, captions[row], texts[captions[row]]);
        QLabel* value = MakeLabel(this, rows[row].first);
        value->setTextFormat(Qt::PlainText);
        value->setAccessibleName(WithoutMnemonic(caption->text()));
        *rows[row].second = value;
        totals->addWidget(caption, row, 0);
        totals->addWidget(value, row, 1);
    }
    totals->setColumnStretch(1, 1);
    totals->setRowStretch(3, 1);
    top->addLayout(totals, 1);
    ReserveTotalsWidth();

    QLabel* locationCaption = MakeLabel(this, 1035, texts[1035]);
    layout->addWidget(locationCaption);
    location_ = new QComboBox(this);
    location_->setObjectName(ObjectName(1034));
    // The location changes through Browse only: the field shows it (and lets it be selected
    // and copied) but takes no typing, and looks so.
    location_->setEditable(true);
    location_->lineEdit()->setReadOnly(true);
    QPalette readOnly = location_->lineEdit()->palette();
    readOnly.setColor(QPalette::Base, readOnly.color(QPalette::Window));
    location_->lineEdit()->setPalette(readOnly);
    location_->setInsertPolicy(QComboBox::NoInsert);
    location_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    location_->setMinimumContentsLength(24);
    location_->setAccessibleName(WithoutMnemonic(texts[1035]));
    locationCaption->setBuddy(location_);
    browse_ = MakeButton(this, 1037, texts[1037]);
    FitButtonToText(browse_);
    connect(browse_, &QPushButton::clicked, this, [this] { OnBrowse(); });
    auto* locationRow = new QHBoxLayout();
    locationRow->setSpacing(8);
    locationRow->addWidget(location_, 1);
    locationRow->addWidget(browse_);
    layout->addLayout(locationRow);

    ok_ = MakeButton(this, 1082, texts[1082]);
    cancel_ = MakeButton(this, 1059, texts[1059]);
    connect(ok_, &QPushButton::clicked, this, [this] { model_->Ok(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { model_->Cancel(); });
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(5);
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    layout->addSpacing(6);
    layout->addLayout(buttons);

    // Tab follows the page from top to bottom.
    QWidget* previous = tree_->root;
    for (TreeCheckBox* box : tree_->categories) {
        setTabOrder(previous, box);
        previous = box;
    }
    for (QWidget* next : {static_cast<QWidget*>(location_), static_cast<QWidget*>(browse_),
                          static_cast<QWidget*>(ok_), static_cast<QWidget*>(cancel_)}) {
        setTabOrder(previous, next);
        previous = next;
    }
}

void CTreeDialog::BuildSourceNotice(QBoxLayout* layout) {
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("sourceNotice"));
    notice_->setTextFormat(Qt::PlainText);
    notice_->setWordWrap(true);
    notice_->setAlignment(LeadingAlignment() | Qt::AlignVCenter);
    QFont bold = notice_->font();
    bold.setBold(true);
    notice_->setFont(bold);
    // Wrapped to the page's width: the notice never widens the window.
    notice_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The cause ends the reason: it wraps rather than being cut off.
    reason_ = new QLabel(this);
    reason_->setObjectName(QStringLiteral("sourceReason"));
    reason_->setTextFormat(Qt::PlainText);
    reason_->setWordWrap(true);
    reason_->setAlignment(LeadingAlignment() | Qt::AlignVCenter);
    reason_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    reason_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(notice_);
    layout->addWidget(reason_);
    notice_->hide();
    reason_->hide();
}

void CTreeDialog::ReserveTotalsWidth() {
    // The widest total: four digits of objects and the widest size in any unit.
    const SizeUnits units = TranslatedSizeUnits();
    QStringList widest;
    for (const std::string* unit :
         {&units.bytes, &units.kilobytes, &units.megabytes, &units.gigabytes}) {
        widest << ToQString(FormatText(GetString("%s objects, %s"), {"8888", "8888.8 " + *unit}));
    }
    for (QLabel* total : {toAdd_, toRemove_, installed_}) {
        int width = 0;
        for (const QString& text : widest) {
            width = std::max(width, total->fontMetrics().horizontalAdvance(text));
        }
        total->setMinimumWidth(width);
    }
}

void CTreeDialog::ShowSourceNotice(const std::string& notice, const std::string& reason) {
    notice_->setText(ToQString(notice));
    reason_->setText(ToQString(reason));
    notice_->setVisible(!notice.empty());
    reason_->setVisible(!reason.empty());
}

void CTreeDialog::OnBoxChanged(const CCheckTreeNode& node) {
    TreeCheckBox* box = this->box(node.id());
    if (box == nullptr) {
        return;
    }
    // "All Galleries" is a translated text (it may carry a mnemonic); a category shows a title.
    const QString text =
        node.id() == kAllCategoriesBoxId ? ToQString(node.text()) : Literal(node.text());
    if (box->text() != text) {
        box->setText(text);
        box->setAccessibleName(WithoutMnemonic(text));
    }
    box->setEnabled(node.IsEnabled());
    box->setVisible(node.IsVisible());
    Qt::CheckState state = Qt::Unchecked;
    switch (node.displayed()) {
        case CheckState::Ticked:
            state = Qt::Checked;
            break;
        case CheckState::Indeterminate:
            state = Qt::PartiallyChecked;
            break;
        case CheckState::Unticked:
            break;
    }
    if (box->checkState() != state) {
        box->setCheckState(state);
    }
    tree_->update();
}

void CTreeDialog::ShowTotals(const std::string& installed, const std::string& to_add,
                             const std::string& to_remove) {
    installed_->setText(ToQString(installed));
    toAdd_->setText(ToQString(to_add));
    toRemove_->setText(ToQString(to_remove));
}

void CTreeDialog::ShowGalleryLocation(const std::string& location) {
    const QString text = ToQString(location);
    if (location_->count() != 1 || location_->itemText(0) != text) {
        location_->clear();
        location_->addItem(text);
    }
    location_->setCurrentIndex(0);
    location_->setEditText(text);
}

void CTreeDialog::EnableBrowse(bool enabled) {
    browse_->setEnabled(enabled);
}

void CTreeDialog::OnBrowse() {
    const QString picked = chooser_(this, ToQString(CTreePageModel::BrowseTitle()),
                                    ToQString(model_->BrowseStartFolder().string()));
    if (!picked.isEmpty()) {
        model_->OnFolderChosen(picked.toStdString());
    }
}

}  // namespace curatrix
