// Standard output as the program's running log: every pane line becomes one output line,
// "status: <line>" or "error: <line>", and the journal, or a test that follows the program
// from outside, sees it as soon as the reader takes it.
//
// Write only appends to a bounded buffer and never waits for the reader: the writer's own
// thread (m_thread) empties the buffer onto the descriptor. While the reader does not keep
// up, the lines that do not fit are dropped at Write and counted; once the reader takes
// lines again, the dropped-lines line
//     dropped: <N> lines not written: standard output was not being read
// stands where they were missing. It cannot be taken for a pane line, which begins
// "status: " or "error: ".
//
// When standard output is the journal (JOURNAL_STREAM names its device and inode), each
// line begins with its syslog priority, "<3>" for the Error pane, "<6>" for the Status
// pane, "<4>" for the dropped-lines line, so that journalctl -p err finds the errors.
//
// FormatOutputLine, FormatDroppedLine and IsJournalStream are pure. Write and Flush may be
// called from any thread; one Write is one whole line, never interleaved with another.
// The destructor writes what is buffered, waiting at most kExitFlushWait for a reader that
// has stopped, then stops and joins the thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "platform/diag/journal_stream.h"
#include "app/output_descriptor.h"
#include "platform/sync/short_hold_mutex.h"

// syslog priorities, as the journal reads them from a "<N>" line prefix.
enum class LinePriority : int { kError = 3, kWarning = 4, kInfo = 6 };

// "<prefix>: <number>. <text>\n". The text's own trailing CR and LF bytes are left out and
// every other control byte (below 0x20, and 0x7F) is written as \xNN, so that text from a
// peer can neither split a line nor forge one.
std::string FormatOutputLine(std::string_view prefix, std::int32_t number, std::string_view text);

// The same line appended to out, and its size beforehand: what Write(priority, prefix,
// number, text) queues without building the line on its own first.
void AppendOutputLine(std::string& out, std::string_view prefix, std::int32_t number, std::string_view text);
std::size_t OutputLineSize(std::string_view prefix, std::int32_t number, std::string_view text);

// "dropped: <count> lines not written: standard output was not being read\n".
std::string FormatDroppedLine(std::uint64_t count);

class CStdoutLineWriter {
 public:
  // At most this many bytes wait in the buffer; the writer's thread holds at most as many
  // again while it writes them. A pane line is a 200-byte text at most (4 times that if
  // every byte is a control byte) and some 60 to 120 bytes as a rule, so this is about
  // 10,000 lines: a reader's pause of a few tenths of a second at the highest relay rates
  // and of tens of seconds at the usual few hundred lines a second, for a fixed 2 MiB.
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
  // How long the destructor waits for a stopped reader before it gives the rest up.
  static constexpr std::chrono::milliseconds kExitFlushWait{500};
  // After each write the writer lets lines gather this long before it takes the next
  // batch, so that a busy relay costs the writer one wake-up and one write a millisecond
  // rather than one of each a line. A line that comes while the writer is idle is written
  // at once.
  static constexpr std::chrono::milliseconds kGatherTime{1};

  // fd is not owned: standard output in the program, a test's file or pipe otherwise.
  // The journal prefixes follow JOURNAL_STREAM, read here.
  explicit CStdoutLineWriter(int fd = STDOUT_FILENO);
  ~CStdoutLineWriter();
  CStdoutLineWriter(const CStdoutLineWriter&) = delete;
  CStdoutLineWriter& operator=(const CStdoutLineWriter&) = delete;

  // Queues line (one whole line, its "\n" included) or, when the buffer is full, counts it
  // as dropped. Never blocks on the descriptor.
  void Write(LinePriority priority, std::string_view line);

  // Queues the line FormatOutputLine(prefix, number, text) would give, formatted straight
  // into the buffer; the same rules otherwise.
  void Write(LinePriority priority, std::string_view prefix, std::int32_t number, std::string_view text);

  // Write(priority, prefix, number, text) for each of count texts (null counts as empty), the
  // numbers following each other from firstNumber, under one taking of the lock.
  void WriteRun(LinePriority priority, std::string_view prefix, std::int32_t firstNumber, const char* const* texts,
                std::size_t count);

  // Waits until everything queued so far has been written, the dropped-lines line
  // included; false when that has not happened within timeout.
  bool Flush(std::chrono::milliseconds timeout);

 private:
  void Run(std::stop_token stop);
  // Room for a line of lineSize bytes (the dropped-lines line first, when lines were
  // dropped); false when it does not fit and was counted as dropped.
  bool MakeRoomLocked(std::size_t lineSize);
  void AppendLocked(LinePriority priority, std::string_view line);
  void WakeWriterLocked(bool wasEmpty);
  // Queues one formatted line, or counts it as dropped.
  template <typename Line>
  void QueueLineLocked(LinePriority priority, const Line& line);
  bool IdleLocked() const { return m_queue.empty() && !m_writing && m_dropped == 0; }
  // Writes batch whole, unless the descriptor breaks or m_giveUp is set first.
  void WriteBatch(std::string_view batch);

  COutputDescriptor m_output;  // m_thread only, after construction
  const bool m_toJournal;

  // Taken for every line, inside the pane's lock, by whichever threads log: a lock that spins
  // a moment keeps them out of the kernel.
  CShortHoldMutex m_lock;
  std::condition_variable_any m_wake;   // m_thread waits for lines, or for the end
  std::condition_variable_any m_idle;   // Flush and the destructor wait for an empty buffer
  std::string m_queue;              // under m_lock: whole lines, in order
  std::uint64_t m_dropped = 0;      // under m_lock: lines dropped since the last notice
  bool m_writing = false;           // under m_lock: m_thread holds a batch
  bool m_stopping = false;          // under m_lock: the destructor has begun
  bool m_waitingForLines = false;   // under m_lock: m_thread is idle and wants a wake-up
  std::atomic<bool> m_giveUp{false};  // the exit's wait is over: stop waiting for room

  std::jthread m_thread;  // last: started after, and stopped before, what it uses
};
