// The radio categories and the station list: the window's entry points of
// the radio control, and the station windows it opens.
#include "player/UnitMain.h"
#include "player/UnitMainWiring.h"
#include "player/UnitNewRadio.h"
#include "player/UnitRadioInfo.h"

#include <QEvent>
#include <QTreeView>
#include <QTreeWidget>

namespace {

// Enter and leave of one widget, or its resizes.
class TEventHook : public QObject {
 public:
  // The watched widget is the parent, so the hook is deleted with it at the latest. DeleteFilters
  // may delete it earlier, and its QPointer is null if the widget went first.
  TEventHook(QObject* target, QEvent::Type type, std::function<void()> fn)
      : QObject(target), FType(type), FFn(std::move(fn)) {
    target->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // The function runs before the widget itself handles the event, and returning false lets the
    // event go on to it.
    if (event->type() == FType) FFn();
    return false;
  }

 private:
  QEvent::Type FType;
  std::function<void()> FFn;
};

}  // namespace

void ConnectRadio(TMainForm& f) {
  // The controls are lent before any signal is connected, so a handler cannot run without them.
  f.Radio().LendControls(f.RadiosView, f.RadioList, f.RadioListItems, f.RadioConnectionBar);
  f.RadioDisplay().Lend({&f, f.TitleLabel, f.InfoLabel, f.RadioListItems, f.RadioConnectionBar});
  QObject::connect(f.RadiosView, &QTreeWidget::itemClicked, &f, [&f] { f.RadiosViewClick(); });
  QObject::connect(f.RadioList, &QAbstractItemView::doubleClicked, &f, [&f] { f.RadioListDblClick(); });
  // A view does not take ownership of its delegate; the view given as parent is what deletes it.
  f.RadioList->setItemDelegate(new TCustomDrawDelegate(
      [&f](QStyleOptionViewItem& o, const QModelIndex& i) { f.RadioListAdvancedCustomDrawItem(o, i); }, f.RadioList));
  f.RadiosView->setItemDelegate(new TCustomDrawDelegate(
      [&f](QStyleOptionViewItem& o, const QModelIndex& i) { f.RadiosViewCustomDrawItem(o, i); }, f.RadiosView));
  // Hooks that call into the form are registered with AddFilter, so they can be deleted before the
  // form's members go.
  f.Messages().AddFilter(new TEventHook(f.RadioList, QEvent::Enter, [&f] { f.RadioListMouseEnter(); }));
  f.Messages().AddFilter(new TEventHook(f.RadioList, QEvent::Leave, [&f] { f.RadioListMouseLeave(); }));
  // The list's own area is sized after the list's resize event.
  f.Messages().AddFilter(new TEventHook(f.RadiosView->viewport(), QEvent::Resize, [&f] { f.RadiosViewResize(); }));
  f.RadiosView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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
  // A disabled or hidden window must not take the focus, for instance while A6Click keeps it
  // disabled for the station window.
  if (isEnabled() && isVisible()) RadioList->setFocus();
}

void TMainForm::RadioListMouseLeave() {
  if (isEnabled() && isVisible()) VolumeBar->setFocus();
}

void TMainForm::S6Click() {
  if (FRadio.SelectedStationRow() < 0) return;
  // The window has no parent and no pointer to it is kept: WA_DeleteOnClose frees it when it is
  // closed. Each click opens another one.
  auto* form = new TRadioInfoForm(nullptr, &FHosts);
  form->setAttribute(Qt::WA_DeleteOnClose);
  form->show();
}

void TMainForm::A5Click() { FRadio.A5Click(); }

void TMainForm::A6Click() {
  // Nothing happens while the favourites are shown or before the station window has been made.
  if (FRadio.FavouritesShown() || !NewRadioForm) return;
  // show() does not wait, so the main window is still disabled when this method returns.
  FPanels.EnableMainWindow(false);
  // Category and mode are set before the window is shown, as the same window object is used each
  // time and keeps its last values.
  NewRadioForm->RadioCategory = FRadio.CurrentRadioCatName();
  NewRadioForm->Portable = false;
  NewRadioForm->show();
}

void TMainForm::R4Click() { FRadio.R4Click(); }
