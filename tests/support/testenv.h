#pragma once

#include <QString>

// Every test process runs with XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR
// pointing into one private temporary folder (set before main()), so no test touches the
// user's real preferences or history.
namespace TestEnv {
// The private root folder of this test process.
QString root();
// A folder for artefacts a person may want to look at (screenshots): $CORVANE_TEST_OUTPUT or root()/output.
QString outputDir();
// Clears the preferences file and the data folder and drops every shared instance, so the next
// use reads them afresh.
void resetUserFolders();
}
