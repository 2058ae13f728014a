/*
 * Compares the device and inode numbers written in a text with those fstat gives for a descriptor.
 */
#include "platform/diag/journal_stream.h"

#include <sys/stat.h>

#include <cstdio>

bool IsJournalStream(int fd, const char* journalStream) {
  if (!journalStream) return false;
  unsigned long long device = 0, inode = 0;
  int consumed = 0;
  // %n does not count towards the 2; for "8:12x" it stores 4, where the x fails the match.
  if (std::sscanf(journalStream, "%llu:%llu%n", &device, &inode, &consumed) != 2 || journalStream[consumed] != '\0') {
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}
