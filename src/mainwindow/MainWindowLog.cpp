/*
 * Defines the main window's logging category, with debug messages off by default.
 */
#include "mainwindow/MainWindowLog.h"

Q_LOGGING_CATEGORY(lcMainWindow, "corvane.mainwindow", QtInfoMsg)
