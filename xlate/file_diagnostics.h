// The cause of a file that could not be opened or written, on standard error (the pane keeps
// its fixed text): the local path that the Windows path maps to, the Windows path itself and
// the system's words for the error. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace xlate {

void DiagnoseFileFailure(const char* what, std::string_view windowsPath, const std::string& root, int error);

}  // namespace xlate
