#include "app/log_pane.h"

#include "app/line_number.h"

CLogPane::CLogPane(std::string_view outputPrefix, LinePriority priority, CStdoutLineWriter* output)
    : m_outputPrefix(outputPrefix), m_priority(priority), m_output(output) {}

void CLogPane::Append(const char* text) {
  const std::string_view body = text ? std::string_view(text) : std::string_view();

  std::lock_guard lock(m_lock);
  if (m_lineCount > kLineLimit) {
    m_lineCount = 0;
    m_text.clear();
    m_text += kEmptiedText;
    ++m_epoch;
  } else {
    ++m_lineCount;
  }

  char numberText[kLineNumberTextSize];
  m_text.append(numberText, FormatLineNumber(m_lineNumber, numberText)).append(body).append("\r\n");

  if (m_output) m_output->Write(m_priority, m_outputPrefix, m_lineNumber, body);

  // The number wraps as a 32-bit counter does rather than overflowing into undefined
  // behaviour; at a line a millisecond that is weeks away.
  m_lineNumber = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_lineNumber) + 1u);
}

CLogPane::Changes CLogPane::ChangesSince(std::uint64_t epoch, std::size_t length) const {
  std::lock_guard lock(m_lock);
  Changes changes;
  changes.epoch = m_epoch;
  changes.length = m_text.size();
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
