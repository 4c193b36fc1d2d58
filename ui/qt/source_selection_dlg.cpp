#include "ui/qt/source_selection_dlg.h"

#include <fcntl.h>

#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "platform/known_folders.h"
#include "ui/qt/dialog_support.h"

namespace curatrix {

namespace {

// The picture's size in pixels at normal density; the dialog keeps its proportions.
constexpr int kPictureWidth = 499;
constexpr int kPictureHeight = 312;
// Where the texts begin, in the picture's pixels after the margin: the title block and the
// prompt block.
constexpr int kTitleIndent = 201;
constexpr int kPromptIndent = 156;

// The picture with the texts laid over its white side.
class PicturePanel : public QWidget {
  public:
    explicit PicturePanel(QWidget* parent)
        : QWidget(parent), renderer_(QStringLiteral(":/curatrix/cd_start_picture.svg"), this) {
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, Qt::white);
        palette.setColor(QPalette::WindowText, Qt::black);
        setPalette(palette);
        setMinimumSize(kPictureWidth, kPictureHeight);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The artwork keeps its proportions and sits on the side where the texts begin.
        const double scale = std::max(1.0, double(height()) / kPictureHeight);
        QRectF target(0, 0, kPictureWidth * scale, height());
        if (layoutDirection() == Qt::RightToLeft) {
            painter.translate(width(), 0);
            painter.scale(-1, 1);
        }
        renderer_.render(&painter, target);
    }

  private:
    QSvgRenderer renderer_;
};

QLabel* WhiteText(QWidget* parent, int id, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("id%1").arg(id));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(LeadingAlignment() | Qt::AlignVCenter);
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
    return label;
}

QFrame* EtchedLine(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QHBoxLayout* Indented(int indent, QWidget* widget) {
    auto* row = new QHBoxLayout();
    row->addSpacing(indent);
    row->addWidget(widget, 1);
    return row;
}

}  // namespace

CSourceSelectionDlg::CSourceSelectionDlg(SourceChecker checker, QWidget* parent)
    : QDialog(parent), checker_(std::move(checker)) {
    ApplyLanguageLayoutDirection();
    setObjectName(QStringLiteral("CSourceSelectionDlg"));
    setWindowTitle(Tr("Orvan Lesson Trove"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    chooser_ = [](QWidget* owner, const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
    };
    timer_.setInterval(kPollInterval);
    connect(&timer_, &QTimer::timeout, this, [this] { OnTick(); });
    Build();
}

CSourceSelectionDlg::~CSourceSelectionDlg() = default;

void CSourceSelectionDlg::Build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 10);
    layout->setSpacing(8);

    auto* picture = new PicturePanel(this);
    auto* texts = new QVBoxLayout(picture);
    texts->setContentsMargins(24, 40, 24, 14);
    texts->setSpacing(6);

    auto* title = WhiteText(picture, 1093, Tr("Orvan Lesson Trove"));
    QFont titleFont(QStringLiteral("Times New Roman"));
    titleFont.setStyleHint(QFont::Serif);
    titleFont.setPointSize(15);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setWordWrap(true);
    // The trade-mark sign is part of the UTF-8 text. The single Windows-1252 byte of the
    // original key and the " (tm)" spelling for systems older than Windows 2000 belong to
    // Windows; Linux fonts draw the sign itself.
    auto* subtitle = WhiteText(picture, 1094, Tr("Gallery Collections for Inkfolio™ software"));
    subtitle->setWordWrap(true);
    auto* description =
        WhiteText(picture, 1095,
                  Tr("Add subject-specific learning objects to your Inkfolio software Gallery."));
    description->setWordWrap(true);
    auto* prompt = WhiteText(picture, 1092, Tr("Please insert the Orvan Lesson Trove CD."));
    prompt->setWordWrap(true);

    pathText_ = new ElidedLabel(picture);
    pathText_->setObjectName(QStringLiteral("id1091"));
    pathText_->setTextFormat(Qt::PlainText);
    pathText_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pathText_->setAutoFillBackground(true);
    pathText_->setPalette(prompt->palette());
    pathText_->setMinimumHeight(pathText_->sizeHint().height() + 4);

    browse_ = new QPushButton(Tr("Browse"), picture);
    browse_->setObjectName(QStringLiteral("id1088"));
    browse_->setAutoDefault(false);
    FitButtonToText(browse_);

    texts->addLayout(Indented(kTitleIndent, title));
    texts->addSpacing(6);
    texts->addLayout(Indented(kTitleIndent, subtitle));
    texts->addLayout(Indented(kPromptIndent, EtchedLine(picture)));
    texts->addLayout(Indented(kTitleIndent, description));
    texts->addStretch(1);
    texts->addLayout(Indented(kPromptIndent, prompt));
    auto* pathRow = new QHBoxLayout();
    pathRow->addSpacing(kPromptIndent);
    pathRow->addWidget(pathText_, 1);
    pathRow->addWidget(browse_);
    texts->addLayout(pathRow);
    layout->addWidget(picture, 1);

    layout->addWidget(EtchedLine(this));

    install_ = new QPushButton(Tr("Install"), this);
    install_->setObjectName(QStringLiteral("id1037"));
    install_->setDefault(true);
    cancel_ = new QPushButton(Tr("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("id1077"));
    cancel_->setAutoDefault(false);
    FitButtonToText(install_);
    FitButtonToText(cancel_);
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(10, 0, 10, 0);
    buttons->addStretch(1);
    buttons->addWidget(install_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);

    connect(browse_, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(install_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    install_->setEnabled(false);
}

std::filesystem::path CSourceSelectionDlg::RootOf(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec).lexically_normal();
    if (ec) {
        return path;
    }
    // A place that does not exist yet, or an empty folder (a mount point without its disc),
    // is where the disc will be mounted: its contents appear there and nowhere above it.
    // A folder that cannot be read is kept too: nothing says that no disc will come there.
    const bool exists = std::filesystem::exists(absolute, ec);
    if (ec || !exists) {
        return absolute;
    }
    const bool empty = std::filesystem::is_empty(absolute, ec);
    if (ec || empty) {
        return absolute;
    }
    // A place with something in it that is no source: the root of the medium that holds it,
    // where the content of a disc lies.
    const std::filesystem::path root = MountRootOf(absolute, 101);
    return root.empty() ? absolute.root_path() : root;
}

void CSourceSelectionDlg::SetInitialPath(const std::string& path) {
    if (checker_(path)) {
        path_ = path;
    } else if (path.empty()) {
        path_.clear();
    } else {
        path_ = RootOf(path).string();
    }
}

bool CSourceSelectionDlg::installEnabled() const {
    return install_->isEnabled();
}

bool CSourceSelectionDlg::Accepts() const {
    return checker_(path_);
}

void CSourceSelectionDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (initialised_) {
        return;
    }
    initialised_ = true;
    pathText_->SetFullText(ToQString(path_));
    install_->setEnabled(Accepts());
    if (!path_.empty()) {
        StartPolling();
    }
}

void CSourceSelectionDlg::StartPolling() {
    timer_.start();
    WatchMounts();
}

void CSourceSelectionDlg::StopPolling() {
    timer_.stop();
    if (mountWatch_) {
        mountWatch_->setEnabled(false);
    }
}

void CSourceSelectionDlg::WatchMounts() {
    if (!mountWatch_) {
        // The kernel marks the mount table with an exceptional condition (POLLPRI) after
        // every change to it, once per change.
        mountTable_.Reset(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
        if (!mountTable_) {
            return;
        }
        mountWatch_ =
            std::make_unique<QSocketNotifier>(mountTable_.get(), QSocketNotifier::Exception);
        connect(mountWatch_.get(), &QSocketNotifier::activated, this, [this] {
            if (timer_.isActive()) {
                OnTick();
            }
        });
    }
    mountWatch_->setEnabled(true);
}

void CSourceSelectionDlg::OnTick() {
    // Only ever enables: a place that was accepted once stays the choice.
    if (Accepts()) {
        StopPolling();
        install_->setEnabled(true);
    }
}

void CSourceSelectionDlg::OnBrowse() {
    StopPolling();
    const QString picked =
        chooser_(this, Tr("Select a drive or folder with Curatrix files"), ToQString(path_));
    if (!picked.isEmpty()) {
        path_ = picked.toStdString();
        pathText_->SetFullText(picked);
        install_->setEnabled(true);
    } else {
        StartPolling();
    }
    if (!Accepts()) {
        install_->setEnabled(false);
    }
}

}  // namespace curatrix
