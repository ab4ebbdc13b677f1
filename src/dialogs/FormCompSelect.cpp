/*
 * Shows the dialog's component list through a model that reads and writes the list itself, with no
 * copy. The view asks for names, marks and heading colours row by row, and a tick in the view
 * calls SetChecked. The buttons change the list directly and then call MarksChanged so the view
 * repaints the marks, while Refresh resets the model after a refill.
 */
#include "dialogs/FormCompSelect.h"

#include <QAbstractListModel>
#include <QBrush>
#include <QGroupBox>
#include <QListView>
#include <QPushButton>
#include <QResizeEvent>

#include "dialogs/UiText.h"

// The component list as rows of a list view: headings without a check box, white on black.
class TComponentListModel : public QAbstractListModel {
  public:
    TComponentListModel(TComponentList& list, QObject* parent)
        : QAbstractListModel(parent), list_(list) {}

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : list_.Count();
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid())
            return {};
        const TComponentEntry entry = list_.Item(index.row());
        switch (role) {
            case Qt::DisplayRole:
                return UiText(entry.Name);
            case Qt::CheckStateRole:
                // Headings return no check state, so the view draws no check box for them, and
                // flags also leaves them uncheckable.
                if (entry.Header)
                    return {};
                return entry.Checked ? Qt::Checked : Qt::Unchecked;
            case Qt::ForegroundRole:
                return entry.Header ? QVariant(QBrush(Qt::white)) : QVariant();
            case Qt::BackgroundRole:
                return entry.Header ? QVariant(QBrush(Qt::black)) : QVariant();
            default:
                return {};
        }
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid())
            return Qt::NoItemFlags;
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (!list_.Item(index.row()).Header)
            flags |= Qt::ItemIsUserCheckable;
        return flags;
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (!index.isValid() || role != Qt::CheckStateRole)
            return false;
        // Any state other than Checked, including PartiallyChecked, clears the mark.
        list_.SetChecked(index.row(), value.toInt() == Qt::Checked);
        Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
        return true;
    }

    void Reload() {
        // An empty reset is enough because the model holds no rows of its own, and the view then
        // asks rowCount and data again.
        beginResetModel();
        endResetModel();
    }

    void MarksChanged() {
        // Skipped on an empty list, where index(0) would be invalid and the last row would be -1.
        if (rowCount({}) > 0)
            Q_EMIT dataChanged(index(0), index(rowCount({}) - 1), {Qt::CheckStateRole});
    }

  private:
    TComponentList& list_;
};

TCompSelect::TCompSelect(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CompSelect"));
    setWindowTitle(QStringLiteral("Component selection"));
    setSizeGripEnabled(true);

    Grp = new QGroupBox(QStringLiteral("Select components to program"), this);
    // The model refers to components_ rather than copying it, so changes made through the list's
    // own methods show only after Refresh or MarksChanged.
    model_ = new TComponentListModel(components_, this);
    LstComponents = new QListView(Grp);
    LstComponents->setModel(model_);
    LstComponents->setSelectionMode(QAbstractItemView::SingleSelection);
    // Editing is off, but ticks still reach setData through the check box, because flags marks
    // rows other than headings as checkable.
    LstComponents->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(LstComponents, &QListView::doubleClicked, this, &TCompSelect::LstComponentsDblClick);

    BtnSelectAll = new QPushButton(QStringLiteral("Select all"), Grp);
    BtnSelectAll->setAutoDefault(false);
    connect(BtnSelectAll, &QPushButton::clicked, this, &TCompSelect::BtnSelectAllClick);
    BtnDeselectAll = new QPushButton(QStringLiteral("&Deselect all"), Grp);
    BtnDeselectAll->setAutoDefault(false);
    connect(BtnDeselectAll, &QPushButton::clicked, this, &TCompSelect::BtnDeselectAllClick);
    BtnClose = new QPushButton(QStringLiteral("&Close"), this);
    BtnClose->setDefault(true);
    connect(BtnClose, &QPushButton::clicked, this, &QDialog::accept);

    // FormCreate: it may grow, never shrink below its design size.
    setMinimumSize(kDesignWidth, kDesignHeight);
    resize(kDesignWidth, kDesignHeight);
    FormResize();
}

TCompSelect::~TCompSelect() = default;

void TCompSelect::Refresh() {
    model_->Reload();
}

void TCompSelect::BtnSelectAllClick() {
    components_.SetAllChecked(true);
    model_->MarksChanged();
}

void TCompSelect::BtnDeselectAllClick() {
    components_.SetAllChecked(false);
    model_->MarksChanged();
}

void TCompSelect::LstComponentsDblClick() {
    // Uses the row the double click has just made current, then repaints every mark because a
    // group spans several rows.
    components_.ToggleGroup(LstComponents->currentIndex().row());
    model_->MarksChanged();
}

void TCompSelect::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    FormResize();
}

void TCompSelect::FormResize() {
    // The group and the list follow every edge of the form; the two selection buttons stay at
    // the bottom left of the group and Close stays centred under it.
    const int w = width();
    const int h = height();
    const int buttonHeight = 25;
    // At the design size of 257 by 254, the group is 241 by 205 and the list is 225 by 142 from y
    // 22. The selection buttons sit at y 172 inside the group, and Close sits at 88, 221.
    Grp->setGeometry(8, 8, w - 16, h - 16 - buttonHeight - 8);
    const int gw = Grp->width();
    const int gh = Grp->height();
    LstComponents->setGeometry(8, 22, gw - 16, gh - 22 - buttonHeight - 16);
    BtnSelectAll->setGeometry(8, gh - buttonHeight - 8, 80, buttonHeight);
    BtnDeselectAll->setGeometry(96, gh - buttonHeight - 8, 90, buttonHeight);
    const int closeWidth = 80;
    BtnClose->setGeometry(w / 2 - closeWidth / 2, h - buttonHeight - 8, closeWidth, buttonHeight);
}
