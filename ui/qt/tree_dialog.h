#pragma once

#include <QCheckBox>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ui/tree_page_model.h"

class QBoxLayout;
class QComboBox;
class QLabel;
class QPushButton;

namespace curatrix {

// A box of the category tree. It never changes its own check mark: a click (or Space) is only
// reported, and the mark comes back from the tree through the page.
class TreeCheckBox : public QCheckBox {
    Q_OBJECT
  public:
    using QCheckBox::QCheckBox;

  protected:
    void nextCheckState() override {}
};

// The Add/Remove page: one box per subject category under "All Galleries", the totals, the
// gallery location with Browse, Ok and Cancel. The widgets only mirror CTreePageModel.
class CTreeDialog : public QWidget, public ITreePageView {
    Q_OBJECT
  public:
    // Lets the user pick a folder; empty when the user cancels.
    using FolderChooser =
        std::function<QString(QWidget* parent, const QString& title, const QString& start)>;

    CTreeDialog(CSetupController& setup, ISetupSheetHost& host, bool add_only, bool removal_only,
                std::string category_base_uri, QWidget* parent = nullptr);
    ~CTreeDialog() override;

    CTreePageModel& model() { return *model_; }
    // Replaces the system folder chooser (tests script the user's choice).
    void SetFolderChooser(FolderChooser chooser) { chooser_ = std::move(chooser); }

    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }
    TreeCheckBox* box(int id) const;

    // ITreePageView
    void OnBoxChanged(const CCheckTreeNode& node) override;
    void ShowTotals(const std::string& installed, const std::string& to_add,
                    const std::string& to_remove) override;
    void ShowGalleryLocation(const std::string& location) override;
    void EnableBrowse(bool enabled) override;
    void ShowSourceNotice(const std::string& notice, const std::string& reason) override;

    QLabel* sourceNotice() const { return notice_; }
    QLabel* sourceReason() const { return reason_; }

  private:
    class TreePanel;
    void Build();
    void OnBrowse();
    void BuildSourceNotice(QBoxLayout* layout);
    // The totals never widen the page: each is as wide as the widest text it can show.
    void ReserveTotalsWidth();

    FolderChooser chooser_;
    TreePanel* tree_ = nullptr;
    std::map<int, TreeCheckBox*> boxes_;
    QLabel* notice_ = nullptr;  // why the list is the saved copy, above the tree
    QLabel* reason_ = nullptr;
    QLabel* installed_ = nullptr;    // 1061
    QLabel* toRemove_ = nullptr;     // 1062
    QLabel* toAdd_ = nullptr;        // 1063
    QComboBox* location_ = nullptr;  // 1034
    QPushButton* browse_ = nullptr;  // 1037
    QPushButton* ok_ = nullptr;      // 1082
    QPushButton* cancel_ = nullptr;  // 1059
    std::unique_ptr<CTreePageModel> model_;
};

}  // namespace curatrix
