// The checking details store.
#include "DetailsManager.h"

#include <QtDebug>
#include <algorithm>
#include <cwchar>
#include <new>
#include <string>

namespace {

// Stores a table of headers and text lines behind one mutex and hands out copies of its records.
// Incoming wide strings become UTF-8 cells in InsertLineLocked, which counts their bytes and
// applies the size limits. An important line sits in two lists that share one record, so code that
// removes lines must update both. DetailsText reads each wchar_t as one UTF-32 unit, so it needs a
// four-byte wchar_t and a non-null, terminated string.
QString DetailsText(const wchar_t* text) {
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(text),
                           static_cast<int>(std::wcslen(text)));
}

}  // namespace

DetailsManager::DetailsManager(QObject* parent) : QObject(parent) {}

DetailsManager::~DetailsManager() = default;

void DetailsManager::InsertHeader(const wchar_t* title, int position) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_changes;
  HeaderInfo header;
  if (title != nullptr) header.title = DetailsText(title);
  // Any position outside the existing columns appends: with three columns, -1, -5, 3 and 7 all do,
  // while 1 moves the last two to the right.
  if (position == -1 || position >= m_pHeadersInfo.size() || position < -1) {
    m_pHeadersInfo.append(header);
    for (const auto& line : m_pLinesInfo) line->cells.append(QByteArray());
    return;
  }
  m_pHeadersInfo.insert(position, header);
  for (const auto& line : m_pLinesInfo) {
    // A line may hold fewer cells than there are columns, and inserting beyond the end of its list
    // is not allowed, so such a line gets the empty cell at its end.
    if (position <= line->cells.size()) {
      line->cells.insert(position, QByteArray());
    } else {
      line->cells.append(QByteArray());
    }
  }
}

void DetailsManager::SetHeaderWidth(int index, int width) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (index >= 0 && index < m_pHeadersInfo.size()) m_pHeadersInfo[index].width = width;
}

int DetailsManager::GetHeaderWidth(int index) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // -1 is also the width of a column that was never given one, so callers cannot tell that from a
  // bad index.
  return index >= 0 && index < m_pHeadersInfo.size() ? m_pHeadersInfo[index].width : -1;
}

int DetailsManager::GetHeadersCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pHeadersInfo.size();
}

void DetailsManager::InsertLineTexts(int position, int kind, bool important,
                                     const wchar_t* const* texts, int count) {
  // The flags are tested before locking, so once the store is full, refused lines cost no wait for
  // the mutex. Ordinary lines stop at the first limit; important ones go on until the second.
  if (m_outOfMemory.load()) return;
  if (important ? m_tooManyImportant.load() : m_tooManyObjects.load()) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (position < -1) return;
  try {
    InsertLineLocked(position, kind, important, texts, count);
  } catch (const std::bad_alloc&) {
    // Dropping the lines gives their memory back; the headers stay. m_outOfMemory then refuses new
    // lines until it is reset, and m_totalBytes keeps its value for the messages below.
    m_pLinesInfo.clear();
    m_importantIndexes.clear();
    m_outOfMemory.store(true);
    m_importantCount = 0;
    ++m_changes;
    qDebug("Bad alloc: %s, line %d", "source/clients/quibGui/source/DetailsManager", __LINE__);
    qDebug("%lu (0x%lX)", static_cast<unsigned long>(m_totalBytes),
           static_cast<unsigned long>(m_totalBytes));
  }
}

void DetailsManager::InsertLineLocked(int position, int kind, bool important,
                                      const wchar_t* const* texts, int count) {
  auto line = std::make_shared<LineInfo>();
  line->kind = kind;
  line->important = important;
  // Texts beyond the last column are ignored: five texts for three columns give at most three
  // cells.
  const int columns = std::min(count, static_cast<int>(m_pHeadersInfo.size()));
  for (int i = 0; i < columns; ++i) {
    if (texts[i] == nullptr) continue;
    QByteArray cell = DetailsText(texts[i]).toUtf8();
    m_totalBytes += static_cast<std::uint64_t>(cell.size());
    // Returning from inside the loop drops the whole line, as it is not in any list yet. At
    // 79,999,990 bytes, a 20-byte cell passes the limit.
    if (m_totalBytes > kMaxTextBytes) {
      m_tooManyObjects.store(true);
      if (!important) return;
      // The test is "greater than", so with 1000 important lines counted one more is still stored,
      // and the next is refused.
      if (m_importantCount > kMaxImportantLines) {
        m_tooManyImportant.store(true);
        return;
      }
    }
    line->cells.append(cell);
  }
  if (position == -1 || position >= m_pLinesInfo.size()) {
    m_pLinesInfo.append(line);
  } else {
    m_pLinesInfo.insert(position, line);
    // Only an insertion inside the list moves existing lines to new indexes; an append leaves them
    // where they were.
    ++m_changes;
  }
  if (important) {
    // Important lines are listed in order of arrival, whatever position they were given in the
    // full list.
    m_importantIndexes.append(line);
    ++m_importantCount;
  }
}

void DetailsManager::RemoveLine(int nLineID) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (nLineID < 0 || nLineID >= m_pLinesInfo.size()) return;
  const std::shared_ptr<LineInfo> line = m_pLinesInfo.takeAt(nLineID);
  // Compares pointers, not contents, so an equal line elsewhere stays. For an ordinary line it
  // finds nothing.
  m_importantIndexes.removeAll(line);
  ++m_changes;
}

void DetailsManager::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pLinesInfo.clear();
  m_importantIndexes.clear();
  m_outOfMemory.store(false);
  m_tooManyObjects.store(false);
  m_tooManyImportant.store(false);
  m_importantCount = 0;
  m_totalBytes = 0;
  ++m_changes;
}

DetailsManager::Counts DetailsManager::GetCounts() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return {static_cast<int>(m_pLinesInfo.size()), static_cast<int>(m_importantIndexes.size()),
          m_changes};
}

HeaderInfo DetailsManager::GetHeaderInfo(int index) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return index >= 0 && index < m_pHeadersInfo.size() ? m_pHeadersInfo[index] : HeaderInfo();
}

int DetailsManager::GetLinesCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pLinesInfo.size();
}

int DetailsManager::GetImportantLinesCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_importantIndexes.size();
}

LineInfo DetailsManager::GetLineInfo(int index) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The record is copied under the lock, so the caller can go on using it after another thread
  // removes the line.
  return index >= 0 && index < m_pLinesInfo.size() ? *m_pLinesInfo[index] : LineInfo();
}

LineInfo DetailsManager::GetImportantLineInfo(int index) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return index >= 0 && index < m_importantIndexes.size() ? *m_importantIndexes[index] : LineInfo();
}
