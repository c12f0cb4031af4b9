/* Holds a wine session open for the tests: wine's desktop and services start with this program,
   whose standard handles lead nowhere, instead of with the first test, whose output pipes they
   would keep open after the test has ended. Ends when the wine session is killed. */
#include <windows.h>

int main(void) {
  Sleep(INFINITE);
  return 0;
}
