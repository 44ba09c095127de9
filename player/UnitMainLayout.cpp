// The controls of the main window.
#include "player/UnitMain.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
template <typename T>
T* Named(T* w, const char* name) {
  w->setObjectName(QLatin1String(name));
  return w;
}
}  // namespace

void TMainForm::BuildLayout() {
  resize(1222, 667);
  auto* central = new QWidget(this);
  auto* columns = new QHBoxLayout(central);

  CategoryPages = Named(new QTabWidget(central), "CategoryPages");
  CategoryPages->setFixedWidth(250);
  PlaylistView = Named(new QTreeView, "PlaylistView");
  CategoryPages->addTab(PlaylistView, QStringLiteral("Music"));
  RadiosView = Named(new QTreeWidget, "RadiosView");
  RadiosView->setColumnCount(2);
  RadiosView->setRootIsDecorated(false);
  RadiosView->header()->hide();
  CategoryPages->addTab(RadiosView, QStringLiteral("Radio"));
  columns->addWidget(CategoryPages);

  auto* middle = new QVBoxLayout;
  PositionBar = Named(new QSlider(Qt::Horizontal), "PositionBar");
  VolumeBar = Named(new QSlider(Qt::Vertical), "VolumeBar");
  VolumeBar->setRange(0, 100);
  auto* top = new QHBoxLayout;
  top->addWidget(PositionBar, 1);
  top->addWidget(VolumeBar);
  middle->addLayout(top);
  FuncPages = Named(new QTabWidget, "FuncPages");
  PlayList = Named(new QTreeView, "PlayList");
  RadioList = Named(new QTreeView, "RadioList");
  FuncPages->addTab(PlayList, QStringLiteral("Music"));
  FuncPages->addTab(RadioList, QStringLiteral("Radio"));
  middle->addWidget(FuncPages, 1);

  ProgressPanel = Named(new QWidget, "ProgressPanel");
  auto* progress = new QHBoxLayout(ProgressPanel);
  ProgressLabel = Named(new QLabel(QStringLiteral("Progress info")), "ProgressLabel");
  AbortBtn = Named(new QPushButton(QStringLiteral("Abort")), "AbortBtn");
  progress->addWidget(ProgressLabel, 1);
  progress->addWidget(AbortBtn);
  ProgressPanel->hide();
  middle->addWidget(ProgressPanel);
  columns->addLayout(middle, 1);

  CoverImage = Named(new QLabel, "CoverImage");
  CoverImage->setFixedWidth(350);
  columns->addWidget(CoverImage);
  setCentralWidget(central);

  StatusPanel0 = Named(new QLabel(QStringLiteral("0 files")), "StatusPanel0");
  StatusPanel1 = Named(new QLabel(QStringLiteral("100%")), "StatusPanel1");
  StatusPanel1->setAlignment(Qt::AlignCenter);
  statusBar()->addWidget(StatusPanel0, 1);
  statusBar()->addPermanentWidget(StatusPanel1);

  TrayIcon = new QSystemTrayIcon(this);
  TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
  connect(AbortBtn, &QPushButton::clicked, this, &TMainForm::AbortCommand);
}
