// main() of the tests with windows: a display of their own, a QApplication.
// A macro of its own here, not on the command line, so that these tests
// share their precompiled headers with the others that see widgets.
#define VELMORA_TEST_GUI
#include "TestMain.cpp"
