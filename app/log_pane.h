// One log pane's content, apart from any widget: the text the pane shows, the number its
// next line carries and the count that decides when the pane is emptied.
//
// Append may be called from any thread. Each call is one indivisible step under m_lock:
// the count, the number, the text and the standard-output line of one call are never mixed
// with those of another, so a pane's numbers stay unique and ascending, on screen and on
// standard output alike. Append never waits for the window thread, nor for the reader of
// standard output (the writer only queues the line): the widget reads the result later on
// its own thread (ChangesSince), which is what keeps a report made under another lock from
// deadlocking against the window thread, and a paused reader from holding up the relay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "app/stdout_line_writer.h"
#include "platform/sync/short_hold_mutex.h"

class CLogPane {
 public:
  // A pane is emptied when its count is above this, so it holds at most 502 lines.
  static constexpr std::int32_t kLineLimit = 500;
  // What an emptied pane is left holding, ahead of its next line.
  static constexpr std::string_view kEmptiedText = " ";

  // outputPrefix: "status" or "error", with the journal priority of its lines; output may
  // be null (no standard-output copy) and must outlive the pane.
  CLogPane(std::string_view outputPrefix, LinePriority priority, CStdoutLineWriter* output);
  CLogPane(const CLogPane&) = delete;
  CLogPane& operator=(const CLogPane&) = delete;

  // Adds "<number>. <text>\r\n", emptying the pane first when its count is above the
  // limit. text is never read as a format; null counts as empty.
  void Append(const char* text);
  // The same for each of count texts in turn, as one step: the lock and the standard-output
  // writer's lock are taken once for them all, and their numbers follow each other.
  void AppendRun(const char* const* texts, std::size_t count);

  // What changed since the reader last looked. The reader keeps the epoch and length it
  // was given and passes them back; starting from {0, 0} matches a new, empty pane.
  struct Changes {
    std::uint64_t epoch = 0;   // bumped by every emptying
    std::size_t length = 0;    // the text's length now
    bool replaced = false;     // true: text is the whole text; false: text extends the old
    std::string text;
  };
  Changes ChangesSince(std::uint64_t epoch, std::size_t length) const;

  std::string Text() const;
  std::int32_t NextLineNumber() const;

 private:
  const std::string m_outputPrefix;
  const LinePriority m_priority;
  CStdoutLineWriter* const m_output;

  // The pane's part of Append; the number it used.
  std::int32_t AppendLocked(std::string_view body);

  mutable CShortHoldMutex m_lock;
  std::string m_text;              // under m_lock
  std::int32_t m_lineNumber = 1;   // under m_lock; runs on for the life of the process
  std::int32_t m_lineCount = 0;    // under m_lock; lines since the last emptying, less one
  std::uint64_t m_epoch = 0;       // under m_lock
};
