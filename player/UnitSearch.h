#pragma once
// The search window; its searches come with the playlist search.

#include <QDialog>

class TSearchForm : public QDialog {
  Q_OBJECT
 public:
  explicit TSearchForm(QWidget* parent = nullptr);
};

extern TSearchForm* SearchForm;
