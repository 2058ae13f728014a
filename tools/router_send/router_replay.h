// router-send --replay: the messages of a record file (router_record.h) sent again, each on
// its recorded subject with its headers and payload, in file order, spaced as recorded divided
// by the speed (replay_selection.h), and flushed to the server before it returns. For main()
// alone.
//
// The file is read twice, a line at a time, so its size does not bound the memory: the first
// pass checks every line (its JSON, its fields, mono_ns never going back, a payload the server
// takes, a replay that ends in time) and finds the recorded proxy; nothing is sent when a line
// is bad. The second pass reads the same bytes again and sends. A last line cut short (a full
// disk, a recorder killed mid-line) is left out with a warning that names it.
#pragma once

#include <optional>
#include <string>

#include "tools/router_send/replay_selection.h"

struct ReplayRequest {
  std::string server;
  std::string path;
  double speed = 1.0;                   // finite, 0 or more
  std::optional<double> maxGapSeconds;  // finite, 0 or more
  ReplaySelection selection;
  bool dryRun = false;  // check, and list what would be sent, without joining the bus
};

// Returns the tool's exit status: 0 when the server has taken every message (or the dry run
// found the file good), 1 when the bus could not be reached or refused a message, 2 for a
// file that cannot be read or holds a bad line (named on standard error).
int ReplayRouterFile(const ReplayRequest& request);
