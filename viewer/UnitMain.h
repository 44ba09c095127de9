#pragma once
// Quorrel's one window: the MediaInfo report of one file as Field/Value rows,
// exported as text or CSV, and the messages of Velvanne's pipe.

#include <QFont>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <optional>

#include "pipes/Pipes.h"
#include "platform/core/Stream.h"

class QFileDialog;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TSkinManager;
class TSkinProvider;
class TMainForm;

// Ends the program when the event loop next runs; tests replace it so that
// the test program goes on (nullptr restores the real one).
void SetTerminateHandler(std::function<void()> handler);

// A file-name edit with a browse button that opens a file dialog.
class TFileNameEdit : public QLineEdit {
  Q_OBJECT
 public:
  using TAfterDialogEvent = std::function<void(QObject* Sender, QString& Name, bool& Action)>;

  explicit TFileNameEdit(QWidget* parent);
  // Refuses typing beyond maxLength but keeps a longer text set by the
  // program (QLineEdit's own maximum would cut it).
  void SetMaxTypedLength(int maxLength) { FMaxTypedLength = maxLength; }
  // Runs the dialog (the browse button does this), then the after-dialog
  // event; an accepted name becomes the text.
  void ExecuteDialog();

  QFileDialog* EnsureDialog();

  QAction* BrowseAction;
  QFileDialog* Dialog = nullptr;  // made by EnsureDialog
  TAfterDialogEvent OnAfterDialog;

 private:
  void TextEdited(const QString& text);
  int FMaxTypedLength = 0;
  QString FAccepted;  // the text before the latest edit
};

// Draws the rows with the font the window's custom-draw handler chooses.
class TInfoListDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  TInfoListDelegate(TMainForm* form, QTreeWidget* list);
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
  // A field or value cut with "…" shows whole as its tooltip.
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
  // The window is going: its children may still lay the rows out.
  void FormGone() { FForm = nullptr; }

 private:
  TMainForm* FForm;
  QTreeWidget* FList;
};

class TMainForm : public QWidget {
  Q_OBJECT
 public:
  static constexpr int FieldColumnWidth = 150;

  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  QLabel* FilePathEditLabel;
  TFileNameEdit* FilePathEdit;
  QTreeWidget* InfoList;
  QPushButton* ExportBtn;
  QPushButton* sButton1;
  QFileDialog* ExportDialog = nullptr;  // made by EnsureExportDialog
  TSkinManager* sSkinManager1;
  TSkinProvider* sSkinProvider1;

  QFileDialog* EnsureExportDialog();

  void FormCreate();
  void FormResize();
  // One message of the pipe: UTF-16LE text of (size div 2) code units.
  void PipeClient1PipeMessage(TPipeComponent* Sender, HPIPE Pipe, TStream* Stream);
  void FilePathEditAfterDialog(QObject* Sender, QString& Name, bool& Action);
  void ExportBtnClick();
  void sButton1Click();
  void InfoListAdvancedCustomDrawItem(const QTreeWidgetItem* Item, QFont& Font) const;
  // Shows the report of the file at path.  A call made while a report is
  // being read (its loop handles pending messages) waits until that one is
  // done; only the latest waiting path is kept.
  void LoadMediaReport(const QString& path);

  // Sizes and places the window so that it and its frame (title bar
  // included) lie inside the available area of its screen.
  void FitToScreen();

  // MediaInfo's report of a regular file, from any thread once the library
  // is loaded (null when MediaInfo gave no instance); nothing for any other path.
  static std::optional<QString> ReportOf(const QString& path);
  // LoadMediaReport with the report already read by ReportOf.
  void ShowPreparedReport(const QString& path, const std::optional<QString>& report);

  bool MediaInfoLoaded() const { return FMediaInfoLoaded; }
  bool Loading() const { return FLoading; }

  // Export rules, shared with the tests.
  static QString ChangeFileExt(const QString& fileName, const QString& extension);
  static QByteArray ExportText(const QList<QPair<QString, QString>>& rows, bool csv);
  // The file written for the chosen name under the chosen filter, and
  // whether it is CSV.
  static bool ExportFormat(const QString& chosen, bool csvFilter, QString& fileName);

 signals:
  // After the rows of a report have been painted for the first time.
  void ReportShown();

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ReadReport(const QString& path);
  static QTreeWidgetItem* NewRow(const QString& field, const QString& value);
  void SetSkinInteger(const QString& text, const QString& prefix, void (TSkinManager::*setter)(int));
  void ApplyAnchors();
  bool ExportTo(const QString& fileName, bool csv);
  QList<QPair<QString, QString>> Rows() const;

  bool FMediaInfoLoaded = false;
  bool FLoading = false;
  bool FCentred = false;
  bool FFramed = false;          // the window manager's frame has been seen
  bool FReportPainted = true;    // the latest report's rows have been painted
  std::optional<QString> FPendingPath;
  std::optional<QPair<QString, std::optional<QString>>> FPrepared;
  quint64 FReportRequests = 0;

 public:
  // Last, so that it goes first: its final messages still find the window.
  TPipeComponentPtr<TPipeClient> PipeClient1;
};

extern TMainForm* MainForm;
