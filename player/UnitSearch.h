#pragma once
// The search window: entries of the selected playlist, or stations of the
// current radio category, whose texts contain a query; a result is shown,
// played or queued in the main window, which stays disabled meanwhile.

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QString>
#include <QWidget>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeView;
class TSearchHost;
class TSearchResults;
class TPlayItem;

enum class TSearchType { stmusic, stradio };

// The window's matching rule: a text matches when its upper case (in the
// system locale) contains the query's.  ASCII texts are compared on their
// bytes where the locale's upper case of ASCII is plain ASCII.
class TSearchMatcher {
 public:
  explicit TSearchMatcher(const QString& query);
  bool Matches(const QString& text) const;
  // Title, artist, album or file name.
  bool MatchesEntry(const TPlayItem& e) const;

 private:
  QLocale FLocale;
  QString FQuery;       // upper case, trimmed
  QByteArray FAsciiQuery;  // the same as bytes, empty unless the byte path applies
};

class TSearchForm : public QWidget {
  Q_OBJECT
 public:
  // host: the main window's side; null for a window alone.
  TSearchForm(QWidget* parent, TSearchHost* host);

  TSearchType SearchType = TSearchType::stmusic;

  QLineEdit* QueryEdit = nullptr;
  QPushButton* SearchBtn = nullptr;
  QTreeView* ResultsList = nullptr;
  QMenu* ListMenu = nullptr;
  QCheckBox* chkCloseOnPlayBtn = nullptr;
  QLabel* ResultsLbl = nullptr;

  void FormShow();
  void FormClose();
  void FormResize();
  void SearchBtnClick();
  void ResultsListClick();
  void ResultsListDblClick();
  void A1Click();
  // The row (music) or station index (radio) of each result row.
  const std::vector<int32_t>& Results() const { return FResultsList; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class TSearchResults;
  // Results wait at the end of FResultsList and reach the list in batches.
  void FlushResults();
  // The texts of a result row, made when the list draws it.
  QString ResultText(int row, int column) const;
  int32_t SelectedResult() const;  // the entry or station of the selected row, -1 for none
  TSearchHost* FHost;
  std::vector<int32_t> FResultsList;
  TSearchType FResultsType = TSearchType::stmusic;  // what the results are rows of
  TSearchResults* FResults;                         // the list's model, a child of the window
};

extern TSearchForm* SearchForm;
