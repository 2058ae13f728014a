// taveloproxy: the operator window and the controller behind it. --help and --version are
// answered before anything is created; every other argument is ignored.
#include <csignal>
#include <cstdio>
#include <utility>

#include <QApplication>

#include "app/command_line.h"
#include "app/proxy_controller.h"
#include "app/stdout_line_writer.h"
#include "app/stop_signals.h"
#include "app/taveloproxy_app.h"
#include "platform/bus/bus_classes.h"
#include "platform/files/settings.h"

int main(int argc, char** argv) {
  const CommandLineAnswer answer = AnswerCommandLine(argc, argv);
  if (answer.exitNow) {
    std::fputs(answer.text.c_str(), stdout);
    return 0;
  }

  // Before any thread exists, so that every thread inherits the mask and the signals reach
  // the window thread's loop alone.
  if (!BlockStopSignals()) std::fprintf(stderr, "taveloproxy: cannot block SIGTERM and SIGINT\n");
  // A reader of standard output, or a peer, that goes away gives an error, not the end of
  // the process.
  std::signal(SIGPIPE, SIG_IGN);

  QApplication qapp(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);  // only DestroyWindow ends the loop

  ProxySettings settings = SettingsFromEnvironment();

  // The bus classes are in the class table before the window creates the controller.
  BusOptions busOptions;
  busOptions.url = settings.busUrl;
  busOptions.credsFile = settings.busCredsFile;
  if (FAILED(RegisterBusClasses(busOptions))) {
    std::fprintf(stderr, "taveloproxy: the Message Router and Error Monitor classes cannot be registered\n");
  }

  CStdoutLineWriter output;
  int status;
  {
    CTaveloProxyApp app(MakeProxyControllerFactory(std::move(settings)), &output);
    status = app.Run();
  }
  UnregisterBusClasses();
  return status;
}
