#include "app/stdout_line_writer.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

#include "app/line_number.h"

namespace {

using namespace std::chrono_literals;

// How long one wait for room lasts before the writer looks whether the exit gave up on it.
constexpr auto kRoomPoll = 50ms;

bool IsControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }

std::string_view PriorityPrefix(LinePriority priority) {
  switch (priority) {
    case LinePriority::kError: return "<3>";
    case LinePriority::kWarning: return "<4>";
    case LinePriority::kInfo: return "<6>";
  }
  return "<6>";
}

}  // namespace

namespace {

std::string_view TrimLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

// One output line in its pieces, each worked out once: its size is known before the buffer's
// lock is taken, and the text is looked through once for control bytes.
struct OutputLine {
  OutputLine(std::string_view linePrefix, std::int32_t number, std::string_view lineText)
      : prefix(linePrefix), numberSize(FormatLineNumber(number, numberText)), text(TrimLineEnd(lineText)) {
    for (char ch : text) {
      if (IsControlByte(static_cast<unsigned char>(ch))) ++controls;
    }
  }

  std::size_t Size() const { return prefix.size() + 2 + numberSize + text.size() + 3 * controls + 1; }

  void AppendTo(std::string& out) const {
    out.append(prefix).append(": ").append(numberText, numberSize);
    if (controls == 0) {
      out.append(text);
    } else {
      AppendEscaped(out);
    }
    out.push_back('\n');
  }

  void AppendEscaped(std::string& out) const {
    // Runs without a control byte go in one append each.
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (!IsControlByte(c)) continue;
      out.append(text.substr(runStart, i - runStart));
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
      out.append(escaped, 4);
      runStart = i + 1;
    }
    out.append(text.substr(runStart));
  }

  std::string_view prefix;
  char numberText[kLineNumberTextSize];
  std::size_t numberSize;
  std::string_view text;
  std::size_t controls = 0;
};

}  // namespace

std::size_t OutputLineSize(std::string_view prefix, std::int32_t number, std::string_view text) {
  return OutputLine(prefix, number, text).Size();
}

void AppendOutputLine(std::string& out, std::string_view prefix, std::int32_t number, std::string_view text) {
  OutputLine(prefix, number, text).AppendTo(out);
}

std::string FormatOutputLine(std::string_view prefix, std::int32_t number, std::string_view text) {
  std::string line;
  line.reserve(OutputLineSize(prefix, number, text));
  AppendOutputLine(line, prefix, number, text);
  return line;
}

std::string FormatDroppedLine(std::uint64_t count) {
  char line[96];
  std::snprintf(line, sizeof line, "dropped: %" PRIu64 " lines not written: standard output was not being read\n",
                count);
  return line;
}

CStdoutLineWriter::CStdoutLineWriter(int fd)
    : m_output(fd),
      m_toJournal(IsJournalStream(fd, std::getenv("JOURNAL_STREAM"))),
      m_thread([this](std::stop_token stop) { Run(stop); }) {}

CStdoutLineWriter::~CStdoutLineWriter() {
  {
    std::unique_lock lock(m_lock);
    m_stopping = true;
    m_wake.notify_one();
    m_idle.wait_for(lock, kExitFlushWait, [this] { return IdleLocked(); });
  }
  m_giveUp.store(true, std::memory_order_release);
  m_thread.request_stop();
  {
    std::lock_guard lock(m_lock);
    m_wake.notify_one();
  }
  m_thread.join();
}

void CStdoutLineWriter::Write(LinePriority priority, std::string_view line) {
  std::lock_guard lock(m_lock);
  const bool wasEmpty = m_queue.empty();
  if (!MakeRoomLocked(line.size())) return;
  AppendLocked(priority, line);
  WakeWriterLocked(wasEmpty);
}

void CStdoutLineWriter::Write(LinePriority priority, std::string_view prefix, std::int32_t number,
                              std::string_view text) {
  const OutputLine line(prefix, number, text);
  std::lock_guard lock(m_lock);
  const bool wasEmpty = m_queue.empty();
  QueueLineLocked(priority, line);
  WakeWriterLocked(wasEmpty);
}

void CStdoutLineWriter::WriteRun(LinePriority priority, std::string_view prefix, std::int32_t firstNumber,
                                 const char* const* texts, std::size_t count) {
  std::lock_guard lock(m_lock);
  const bool wasEmpty = m_queue.empty();
  std::int32_t number = firstNumber;
  for (std::size_t i = 0; i < count; ++i) {
    QueueLineLocked(priority, OutputLine(prefix, number, texts[i] ? std::string_view(texts[i]) : std::string_view()));
    number = NextNumber(number);
  }
  WakeWriterLocked(wasEmpty);
}

template <typename Line>
void CStdoutLineWriter::QueueLineLocked(LinePriority priority, const Line& line) {
  if (!MakeRoomLocked(line.Size())) return;
  if (m_toJournal) m_queue.append(PriorityPrefix(priority));
  line.AppendTo(m_queue);
}

bool CStdoutLineWriter::MakeRoomLocked(std::size_t lineSize) {
  // Every priority prefix has the same size.
  const std::size_t prefixSize = m_toJournal ? PriorityPrefix(LinePriority::kInfo).size() : 0;
  if (m_dropped > 0) {
    const std::string notice = FormatDroppedLine(m_dropped);
    if (m_queue.size() + prefixSize * 2 + notice.size() + lineSize > kBufferBytes) {
      ++m_dropped;
      return false;
    }
    AppendLocked(LinePriority::kWarning, notice);
    m_dropped = 0;
    return true;
  }
  if (m_queue.size() + prefixSize + lineSize > kBufferBytes) {
    ++m_dropped;
    return false;
  }
  return true;
}

void CStdoutLineWriter::WakeWriterLocked(bool wasEmpty) {
  // While the writer gathers lines it needs no wake-up, unless the buffer fills up fast.
  if ((wasEmpty && m_waitingForLines) || m_queue.size() > kBufferBytes / 2) m_wake.notify_one();
}

void CStdoutLineWriter::AppendLocked(LinePriority priority, std::string_view line) {
  if (m_toJournal) m_queue.append(PriorityPrefix(priority));
  m_queue.append(line);
}

bool CStdoutLineWriter::Flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_lock);
  return m_idle.wait_for(lock, timeout, [this] { return IdleLocked(); });
}

void CStdoutLineWriter::Run(std::stop_token stop) {
  std::string batch;
  std::unique_lock lock(m_lock);
  for (;;) {
    m_waitingForLines = true;
    m_wake.wait(lock, [&] { return !m_queue.empty() || m_dropped > 0 || m_stopping || stop.stop_requested(); });
    m_waitingForLines = false;
    if (stop.stop_requested()) return;
    if (m_queue.empty() && m_dropped > 0) {
      // The reader has taken everything before the gap: the notice goes out now rather
      // than waiting for the next line.
      AppendLocked(LinePriority::kWarning, FormatDroppedLine(m_dropped));
      m_dropped = 0;
    }
    if (m_queue.empty()) {
      m_idle.notify_all();
      // Stopping and idle: wait for the destructor's stop request without spinning.
      if (m_stopping) {
        m_waitingForLines = true;
        m_wake.wait(lock, [&] { return stop.stop_requested() || !m_queue.empty(); });
        m_waitingForLines = false;
      }
      if (stop.stop_requested()) return;
      continue;
    }

    batch.swap(m_queue);
    m_queue.clear();
    m_writing = true;
    lock.unlock();
    WriteBatch(batch);
    lock.lock();
    m_writing = false;
    batch.clear();
    if (batch.capacity() > kBufferBytes) batch.shrink_to_fit();
    if (IdleLocked()) m_idle.notify_all();
    // Lines that come meanwhile wait for the next batch (see kGatherTime).
    m_wake.wait_for(lock, kGatherTime, [&] {
      return m_stopping || stop.stop_requested() || m_queue.size() > kBufferBytes / 2;
    });
  }
}

void CStdoutLineWriter::WriteBatch(std::string_view batch) {
  while (!batch.empty()) {
    const std::ptrdiff_t n = m_output.WriteSome(batch);
    // What a descriptor refuses for good (its reader gone, a closed file) is not counted as
    // dropped: there is nobody left to tell.
    if (n == COutputDescriptor::kBroken) return;
    if (n > 0) {
      batch.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (m_giveUp.load(std::memory_order_acquire)) return;
    m_output.WaitForRoom(kRoomPoll);
  }
}
