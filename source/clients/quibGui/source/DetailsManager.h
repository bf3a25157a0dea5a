// The checking details of the current scan: a table of columns and lines that the client writes
// from the scan's threads and the checking-details window reads on the Qt thread, bounded in
// size. One lock guards the table; the three flags are atomics read without it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVector>
#include <QtGlobal>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>

class CCIDetailsBoxManager {
 public:
  virtual void InsertHeader(const wchar_t* title, int position) = 0;
  virtual void SetHeaderWidth(int index, int width) = 0;
  virtual int GetHeaderWidth(int index) = 0;
  virtual int GetHeadersCount() = 0;
  // One line with one text per cell, in column order: exactly the texts given are read (null
  // ones give no cell), and no more than there are columns.
  template <class... Texts>
  void InsertLine(int position, int kind, bool important, Texts... texts) {
    const std::initializer_list<const wchar_t*> list{static_cast<const wchar_t*>(texts)...};
    InsertLineTexts(position, kind, important, list.begin(), static_cast<int>(list.size()));
  }
  virtual void InsertLineTexts(int position, int kind, bool important, const wchar_t* const* texts,
                               int count) = 0;
  virtual void RemoveLine(int nLineID) = 0;
  virtual void Clear() = 0;
  virtual bool IsOutOfMemory() = 0;
  virtual void SetOutOfMemory(bool value) = 0;
  virtual bool IsTooManyObjects() = 0;
  virtual void SetTooManyObjects(bool value) = 0;
  virtual bool IsTooManyImportantEvents() = 0;
  virtual void SetTooManyImportantEvents(bool value) = 0;

 protected:
  CCIDetailsBoxManager() = default;
  ~CCIDetailsBoxManager() = default;
  CCIDetailsBoxManager(const CCIDetailsBoxManager&) = default;
  CCIDetailsBoxManager& operator=(const CCIDetailsBoxManager&) = default;
};

struct HeaderInfo {
  QString title;
  int width = -1;
};

struct LineInfo {
  int kind = 0;
  bool important = false;
  QList<QByteArray> cells;
};

class DetailsManager : public QObject, public CCIDetailsBoxManager {
  Q_OBJECT

 public:
  // Past this many bytes of cell text only important lines are kept.
  static constexpr std::uint64_t kMaxTextBytes = 80000000;
  // Past this many stored important lines, none is kept once the byte limit is passed.
  static constexpr int kMaxImportantLines = 1000;

  explicit DetailsManager(QObject* parent = nullptr);
  ~DetailsManager() override;

  void InsertHeader(const wchar_t* title, int position) override;
  void SetHeaderWidth(int index, int width) override;
  int GetHeaderWidth(int index) override;
  int GetHeadersCount() override;
  using CCIDetailsBoxManager::InsertLine;
  void InsertLineTexts(int position, int kind, bool important, const wchar_t* const* texts,
                       int count) override;
  void RemoveLine(int nLineID) override;
  void Clear() override;
  bool IsOutOfMemory() override { return m_outOfMemory.load(); }
  void SetOutOfMemory(bool value) override { m_outOfMemory.store(value); }
  bool IsTooManyObjects() override { return m_tooManyObjects.load(); }
  void SetTooManyObjects(bool value) override { m_tooManyObjects.store(value); }
  bool IsTooManyImportantEvents() override { return m_tooManyImportant.load(); }
  void SetTooManyImportantEvents(bool value) override { m_tooManyImportant.store(value); }

  // For the checking-details model; an index outside the lists gives an empty record.
  HeaderInfo GetHeaderInfo(int index);
  int GetLinesCount();
  int GetImportantLinesCount();
  LineInfo GetLineInfo(int index);
  LineInfo GetImportantLineInfo(int index);
  // The two line counts and the change count, read together: the change count grows with every
  // change other than appending a line (clear, insert inside, removal, new column, memory loss).
  struct Counts {
    int lines = 0;
    int important = 0;
    std::uint64_t changes = 0;
  };
  Counts GetCounts();

 private:
  // Stores the line or drops it by the limits; under the lock.
  void InsertLineLocked(int position, int kind, bool important, const wchar_t* const* texts,
                        int count);

  std::mutex m_mutex;
  QVector<HeaderInfo> m_pHeadersInfo;
  QList<std::shared_ptr<LineInfo>> m_pLinesInfo;
  QList<std::shared_ptr<LineInfo>> m_importantIndexes;
  std::atomic<bool> m_outOfMemory{false};
  std::atomic<bool> m_tooManyObjects{false};
  std::atomic<bool> m_tooManyImportant{false};
  int m_importantCount = 0;
  std::uint64_t m_totalBytes = 0;
  std::uint64_t m_changes = 0;
};
