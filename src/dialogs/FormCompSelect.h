#pragma once
// The component selection dialog of manual mode: a check list of the installation's
// components, grouped under headings drawn white on black. The sequencer fills the list once
// and reads its marks during a run; the dialog only changes the marks.

#include <QDialog>

#include "sequencer/ComponentList.h"

class QGroupBox;
class QListView;
class QPushButton;
class TComponentListModel;

class TCompSelect : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kDesignWidth = 257;
    static constexpr int kDesignHeight = 254;

    explicit TCompSelect(QWidget* parent = nullptr);
    ~TCompSelect() override;

    // The list the sequencer fills and reads.
    TComponentList& Components() { return components_; }
    // Shows the list afresh after it was filled.
    void Refresh();

    QGroupBox* Grp;
    QListView* LstComponents;
    QPushButton* BtnSelectAll;
    QPushButton* BtnDeselectAll;
    QPushButton* BtnClose;

    void BtnSelectAllClick();
    void BtnDeselectAllClick();
    // Ticks or unticks the group of the selected heading.
    void LstComponentsDblClick();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void FormResize();

    TComponentList components_;
    TComponentListModel* model_;
};
