/*
 * Writes one diagnostic line for a failed file operation and returns before any path mapping when
 * diagnostics are off.
 */
#include "xlate/file_diagnostics.h"

#include "platform/diag/diagnostics.h"
#include "platform/files/path_mapping.h"

namespace xlate {

void DiagnoseFileFailure(const char* what, std::string_view windowsPath, const std::string& root, int error) {
  if (!DiagnosticsEnabled()) return;
  // The view need not end in a NUL, which %s requires.
  const std::string text(windowsPath);
  const std::optional<std::string> local = MapWindowsPath(windowsPath, root);
  if (!local) {
    // With no local path, the error number is left out.
    Diagnose("%s %s: not a drive or UNC path", what, text.c_str());
    return;
  }
  Diagnose("%s %s (%s): %s", what, local->c_str(), text.c_str(), SystemErrorText(error).c_str());
}

}  // namespace xlate
