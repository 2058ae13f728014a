/*
 * Starts a built program with its output captured and reads it line by line until a matcher
 * accepts one. Reading consumes lines, so successive waits only move forward through the output.
 * Standard output and standard error are read separately: waiting on one leaves the other's lines
 * unread until a later wait or Transcript collects them.
 */
#include "tests/e2e/program_run.h"

#include <cctype>

namespace e2e {

LineMatch Contains(std::string needle) {
  return [needle = std::move(needle)](const std::string& line) { return line.find(needle) != std::string::npos; };
}

LineMatch PaneLine(std::string kind, std::string text) {
  return [prefix = kind + ": ", text = std::move(text)](const std::string& line) {
    if (line.compare(0, prefix.size(), prefix) != 0) return false;
    std::size_t at = prefix.size();
    const std::size_t digits = at;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
    // For "status: 12. Ready" the digits start at 8 and end at 10, and the text is compared from
    // 12. A line without a number fails here, and the matched ". " guarantees that at + 2 lies
    // within the line, as compare throws beyond its end.
    if (at == digits || line.compare(at, 2, ". ") != 0) return false;
    return line.compare(at + 2, std::string::npos, text) == 0;
  };
}

LineMatch EndsWith(std::string tail) {
  return [tail = std::move(tail)](const std::string& line) {
    // The size test must come first: for a line shorter than tail the unsigned subtraction would
    // wrap.
    return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
  };
}

std::string BuiltProgram(const std::string& name) { return std::string(TAVELO_BIN_DIR) + "/" + name; }

ProgramRun::ProgramRun(const std::string& name, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment)
    : m_name(name),
      m_process(std::make_unique<test_support::ChildProcess>(
          BuiltProgram(name), args, test_support::ChildProcess::Output::kCapture, environment)) {}

std::optional<std::vector<std::string>> ProgramRun::LinesUntil(const LineMatch& match,
                                                               std::chrono::milliseconds timeout) {
  // One deadline covers all the lines, so a program that keeps writing other lines cannot stretch
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::string> read;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    std::optional<std::string> line = m_process->ReadStdoutLine(left);
    if (!line) return std::nullopt;
    // Stored before matching, so the lines of a wait that fails still show up in Transcript.
    m_lines.push_back(*line);
    read.push_back(*line);
    if (match(*line)) return read;
  }
}

std::optional<std::string> ProgramRun::WaitFor(const LineMatch& match, std::chrono::milliseconds timeout) {
  std::optional<std::vector<std::string>> read = LinesUntil(match, timeout);
  if (!read) return std::nullopt;
  // The matching line is added before LinesUntil returns, so the list is never empty here.
  return read->back();
}

std::optional<std::string> ProgramRun::WaitForStderr(const std::string& needle, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    std::optional<std::string> line = m_process->ReadStderrLine(left);
    if (!line) return std::nullopt;
    m_errorLines.push_back(*line);
    if (line->find(needle) != std::string::npos) return line;
  }
}

// Lines drained here are consumed as well: a later WaitFor or WaitForStderr no longer sees them.
std::string ProgramRun::Transcript() {
  // Whatever has arrived and was not read yet belongs in the picture too; a short wait
  // lets the pipes give up what is in them.
  constexpr std::chrono::milliseconds kDrain{20};
  while (auto line = m_process->ReadStdoutLine(kDrain)) m_lines.push_back(*line);
  while (auto line = m_process->ReadStderrLine(kDrain)) m_errorLines.push_back(*line);
  std::string text = "--- " + m_name + " standard output ---\n";
  for (const std::string& line : m_lines) text += line + "\n";
  if (!m_errorLines.empty()) {
    text += "--- " + m_name + " standard error ---\n";
    for (const std::string& line : m_errorLines) text += line + "\n";
  }
  return text;
}

}  // namespace e2e
