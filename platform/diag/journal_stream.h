// Whether a descriptor is the journal's stream: the service manager names the stream it gave
// the program in JOURNAL_STREAM, and only lines written to that very stream are read by the
// journal with a "<N>" priority prefix.
#pragma once

// True when journalStream (the value of JOURNAL_STREAM, "<device>:<inode>" in decimal, or
// null) names the file that fd is open on: a descriptor inherited from a service manager
// whose output has since been redirected does not count.
bool IsJournalStream(int fd, const char* journalStream);
