/*
 * Keeps a pane's text and numbering under one lock and queues each line for standard output while
 * still holding it, so the writer gets lines in number order. A reader hands ChangesSince the
 * epoch and length it last got and receives the new tail, or the whole text after an emptying.
 */
#include "app/log_pane.h"

#include "app/line_number.h"

CLogPane::CLogPane(std::string_view outputPrefix, LinePriority priority, CStdoutLineWriter* output)
    : m_outputPrefix(outputPrefix), m_priority(priority), m_output(output) {}

namespace {

std::string_view BodyOf(const char* text) { return text ? std::string_view(text) : std::string_view(); }

}  // namespace

void CLogPane::Append(const char* text) {
  const std::string_view body = BodyOf(text);
  std::lock_guard lock(m_lock);
  const std::int32_t number = AppendLocked(body);
  if (m_output) m_output->Write(m_priority, m_outputPrefix, number, body);
}

void CLogPane::AppendRun(const char* const* texts, std::size_t count) {
  if (count == 0) return;
  std::lock_guard lock(m_lock);
  // Read before the loop, which moves m_lineNumber on.
  const std::int32_t first = m_lineNumber;
  for (std::size_t i = 0; i < count; ++i) AppendLocked(BodyOf(texts[i]));
  if (m_output) m_output->WriteRun(m_priority, m_outputPrefix, first, texts, count);
}

std::int32_t CLogPane::AppendLocked(std::string_view body) {
  if (m_lineCount > kLineLimit) {
    m_lineCount = 0;
    m_text.clear();
    m_text += kEmptiedText;
    ++m_epoch;
  } else {
    ++m_lineCount;
  }

  const std::int32_t number = m_lineNumber;
  char numberText[kLineNumberTextSize];
  m_text.append(numberText, FormatLineNumber(number, numberText)).append(body).append("\r\n");

  m_lineNumber = NextNumber(number);
  return number;
}

CLogPane::Changes CLogPane::ChangesSince(std::uint64_t epoch, std::size_t length) const {
  std::lock_guard lock(m_lock);
  Changes changes;
  changes.epoch = m_epoch;
  changes.length = m_text.size();
  // Within one epoch the text only grows: a reader at length 10 of 25 gets the last 15 characters.
  if (epoch != m_epoch || length > m_text.size()) {
    changes.replaced = true;
    changes.text = m_text;
  } else {
    changes.text = m_text.substr(length);
  }
  return changes;
}

std::string CLogPane::Text() const {
  std::lock_guard lock(m_lock);
  return m_text;
}

std::int32_t CLogPane::NextLineNumber() const {
  std::lock_guard lock(m_lock);
  return m_lineNumber;
}
