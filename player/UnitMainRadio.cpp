// The radio categories and the station list: the window's entry points of
// the radio control, and the station windows it opens.
#include "player/UnitMain.h"
#include "player/UnitNewRadio.h"
#include "player/UnitRadioInfo.h"

#include <QEvent>
#include <QTreeView>
#include <QTreeWidget>

namespace {

// Enter and leave of one widget, or its resizes.
class TEventHook : public QObject {
 public:
  TEventHook(QObject* target, QEvent::Type type, std::function<void()> fn)
      : QObject(target), FType(type), FFn(std::move(fn)) {
    target->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == FType) FFn();
    return false;
  }

 private:
  QEvent::Type FType;
  std::function<void()> FFn;
};

}  // namespace

void TMainForm::ConnectRadio() {
  FRadio.LendControls(RadiosView, RadioList, RadioListItems, RadioConnectionBar);
  connect(RadiosView, &QTreeWidget::itemClicked, this, [this] { RadiosViewClick(); });
  connect(RadioList, &QAbstractItemView::doubleClicked, this, [this] { RadioListDblClick(); });
  RadioList->setItemDelegate(new TCustomDrawDelegate(
      [this](QStyleOptionViewItem& o, const QModelIndex& i) { RadioListAdvancedCustomDrawItem(o, i); }, RadioList));
  RadiosView->setItemDelegate(new TCustomDrawDelegate(
      [this](QStyleOptionViewItem& o, const QModelIndex& i) { RadiosViewCustomDrawItem(o, i); }, RadiosView));
  FFormFilters.emplace_back(new TEventHook(RadioList, QEvent::Enter, [this] { RadioListMouseEnter(); }));
  FFormFilters.emplace_back(new TEventHook(RadioList, QEvent::Leave, [this] { RadioListMouseLeave(); }));
  // The list's own area is sized after the list's resize event.
  FFormFilters.emplace_back(new TEventHook(RadiosView->viewport(), QEvent::Resize, [this] { RadiosViewResize(); }));
  RadiosView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void TMainForm::RadiosViewClick() { FRadio.RadiosViewClick(); }

void TMainForm::RadioListAdvancedCustomDrawItem(QStyleOptionViewItem& option, const QModelIndex& index) {
  FRadio.RadioListAdvancedCustomDrawItem(option, index);
}

void TMainForm::RadiosViewCustomDrawItem(QStyleOptionViewItem& option, const QModelIndex& index) {
  FRadio.RadiosViewCustomDrawItem(option, index);
}

void TMainForm::RadiosViewResize() { FRadio.RadiosViewResize(); }

void TMainForm::RadioListDblClick() { FRadio.RadioListDblClick(); }

void TMainForm::RadioListMouseEnter() {
  if (isEnabled() && isVisible()) RadioList->setFocus();
}

void TMainForm::RadioListMouseLeave() {
  if (isEnabled() && isVisible()) VolumeBar->setFocus();
}

void TMainForm::S6Click() {
  if (FRadio.SelectedStationRow() < 0) return;
  auto* form = new TRadioInfoForm(nullptr, &FHosts);
  form->setAttribute(Qt::WA_DeleteOnClose);
  form->show();
}

void TMainForm::A5Click() { FRadio.A5Click(); }

void TMainForm::A6Click() {
  if (FRadio.FavouritesShown() || !NewRadioForm) return;
  EnableMainWindow(false);
  NewRadioForm->RadioCategory = FRadio.CurrentRadioCatName();
  NewRadioForm->Portable = false;
  NewRadioForm->show();
}

void TMainForm::R4Click() { FRadio.R4Click(); }
