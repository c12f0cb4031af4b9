/* Holds a wine session open for the tests: wine's desktop and services start with this program,
   whose standard handles lead nowhere, instead of with the first test, whose output pipes they
   would keep open after the test has ended. It stays a user of the desktop: wine closes a desktop
   a second after its last user has ended, and a program starting just then lands on the closing
   desktop, where it gets no windows or windows that no later program can reach. Creates the file
   named by its argument once the desktop is up, then waits until the wine session is killed. */
#include <windows.h>

int main(int argc, char** argv) {
  GetDesktopWindow(); /* starts the desktop's process and makes this one a user of it */
  if (argc == 2) {
    HANDLE ready = CreateFileA(argv[1], GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
  }
  Sleep(INFINITE);
  return 0;
}
