#pragma once

#include <QWidget>
#include <memory>

#include "ui/update_page_model.h"

class QGroupBox;
class QListWidget;
class QPushButton;

namespace curatrix {

// The Updates page: the installed collections that have something newer, each with its version
// change, and the button that updates them all. The widgets only mirror CUpdatePageModel.
class CUpdateDialog : public QWidget, public IUpdatePageView {
    Q_OBJECT
  public:
    CUpdateDialog(CSetupController& setup, ISetupSheetHost& host, QWidget* parent = nullptr);
    ~CUpdateDialog() override;

    CUpdatePageModel& model() { return *model_; }
    QPushButton* updateButton() const { return update_; }
    QListWidget* list() const { return list_; }

    // IUpdatePageView
    void ShowUpdateLines(const std::vector<std::string>& lines) override;
    void EnableUpdate(bool enabled) override;

  private:
    QGroupBox* group_ = nullptr;     // 1067
    QListWidget* list_ = nullptr;    // 1065
    QPushButton* update_ = nullptr;  // 1059
    std::unique_ptr<CUpdatePageModel> model_;
};

}  // namespace curatrix
