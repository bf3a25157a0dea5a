// One centred message in light grey, laid over a list.
#pragma once

#include <QString>
#include <QWidget>

class QFrame;
class QLabel;
class QVBoxLayout;

class greyMessageWidget : public QWidget {
  Q_OBJECT

 public:
  explicit greyMessageWidget(QWidget* parent = nullptr);
  ~greyMessageWidget() override;

  void setText(const QString& text);

 private:
  struct Form {
    QVBoxLayout* verticalLayout = nullptr;
    QFrame* frame = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QLabel* label = nullptr;
  } ui;
};
