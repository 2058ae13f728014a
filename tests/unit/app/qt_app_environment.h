// One QApplication for a test binary, on the main thread, on the offscreen platform so no
// display is needed. SIGTERM and SIGINT are blocked before main, that is before any thread
// exists, as the program does, so that a test can send them to the process.
#pragma once

#include <cstdlib>
#include <memory>

#include <QApplication>
#include <gtest/gtest.h>

#include "app/stop_signals.h"

class QtAppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    m_app = std::make_unique<QApplication>(m_argc, m_argv);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override { m_app.reset(); }

 private:
  int m_argc = 1;
  char m_name[16] = "app_tests";
  char* m_argv[2] = {m_name, nullptr};
  std::unique_ptr<QApplication> m_app;
};

inline const bool kStopSignalsBlocked = BlockStopSignals();
inline ::testing::Environment* const kQtAppEnvironment = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);
