// router-send --replay: the messages of a record file (router_record.h) sent again, each on
// its recorded subject with its headers and payload, spaced as they were recorded divided by
// the speed (2: twice as fast; 0: as fast as the bus takes them), in file order, and flushed
// to the server before it returns. For main() alone.
#pragma once

#include <string>
#include <vector>

#include "tools/common/router_record.h"

// Returns the tool's exit status: 0 when the server has taken every message, 1 when the bus
// could not be reached or a message was refused (naming its line number: messages[i] is
// line lineNumbers[i] of `file`).
int ReplayRouterRecords(const std::string& server, const std::string& file, const std::vector<RouterRecord>& messages,
                        const std::vector<std::size_t>& lineNumbers, double speed);
