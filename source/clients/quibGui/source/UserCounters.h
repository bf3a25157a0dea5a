// Named counter rows of the main window's progress form: a caption and a value label each, kept
// by key in a storage. The rows are created and removed on the Qt thread; captions and values
// may be set from any thread (the labels change through queued calls).
#pragma once

#include <QLabel>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <string>

class CCICheckingCounter {
 public:
  virtual std::wstring GetLabelText() = 0;
  virtual void SetLabelText(const std::wstring& text) = 0;
  // The value label read as a decimal number; 0 when it is not one.
  virtual int GetValue() = 0;
  virtual void SetValue(int value) = 0;
  virtual void GetTexts(std::wstring& first, std::wstring& second, std::wstring& third) = 0;
  virtual void SetTexts(const std::wstring& first, const std::wstring& second,
                        const std::wstring& third) = 0;

 protected:
  CCICheckingCounter() = default;
  ~CCICheckingCounter() = default;
  CCICheckingCounter(const CCICheckingCounter&) = default;
  CCICheckingCounter& operator=(const CCICheckingCounter&) = default;
};

class CCICheckingCountersStorage {
 public:
  // Null when the key is taken already.
  virtual CCICheckingCounter* CreateCounter(const std::wstring& key) = 0;
  virtual CCICheckingCounter* GetCounter(const std::wstring& key) = 0;
  virtual bool RemoveCounter(const std::wstring& key) = 0;
  virtual void RemoveAllCounters() = 0;

 protected:
  CCICheckingCountersStorage() = default;
  ~CCICheckingCountersStorage() = default;
  CCICheckingCountersStorage(const CCICheckingCountersStorage&) = default;
  CCICheckingCountersStorage& operator=(const CCICheckingCountersStorage&) = default;
};

// One row. The counter widget itself is never shown; its two labels are children of the
// counter's parent (the main window), which places them in its form.
class UserCounter : public QWidget, public CCICheckingCounter {
  Q_OBJECT

 public:
  UserCounter(const QString& key, QWidget* parent);
  ~UserCounter() override;

  std::wstring GetLabelText() override;
  void SetLabelText(const std::wstring& text) override;
  int GetValue() override;
  void SetValue(int value) override;
  void GetTexts(std::wstring& first, std::wstring& second, std::wstring& third) override;
  void SetTexts(const std::wstring& first, const std::wstring& second,
                const std::wstring& third) override;

  QLabel* GetLabel() const { return m_label; }
  QLabel* GetField() const { return m_field; }
  QStringList GetQTexts() const { return {m_texts[0], m_texts[1], m_texts[2]}; }
  QString Key() const { return m_key; }

 public slots:
  // Shows or hides the two labels; the counter widget stays hidden.
  void setVisible(bool bVisible) override;

 signals:
  void Changed(QString key);

 private:
  // Asks the label to show the text unless it shows it already; true when it was asked.
  bool ShowText(QLabel* label, const QString& text);

  const QString m_key;
  // Placed in the window's form, the labels may go with the page that holds them first.
  QPointer<QLabel> m_label;
  QPointer<QLabel> m_field;
  QString m_texts[3];
};

class UserCountersStorage : public QWidget, public CCICheckingCountersStorage {
  Q_OBJECT

 public:
  explicit UserCountersStorage(QWidget* parent);
  // Forgets the counters without deleting them: they go with the window they belong to.
  ~UserCountersStorage() override;

  CCICheckingCounter* CreateCounter(const std::wstring& key) override;
  CCICheckingCounter* GetCounter(const std::wstring& key) override;
  bool RemoveCounter(const std::wstring& key) override;
  void RemoveAllCounters() override;
  bool IsEmpty() const { return m_counters.isEmpty(); }

 public slots:
  // Passes the visibility on to every counter; the storage widget stays hidden.
  void setVisible(bool bVisible) override;

 signals:
  void ChangedUserCounter(QString counterKey);
  void CreatedCounter(const UserCounter& counter);
  void DestoryCounter(const UserCounter& counter);

 private:
  QMap<QString, UserCounter*> m_counters;
};
