// The front end's application base directory: where the log file lives.
// It is the folder of the running program unless the front end names
// another before logging starts.
//
//   SetApplicationBaseDirectory("/var/log/client");  // optional, first
//   ApplicationBridge::InitializeLogging();

#ifndef DESKTOP_WIN_APPLICATION_BASEDIRECTORY_H_
#define DESKTOP_WIN_APPLICATION_BASEDIRECTORY_H_

#include <string>

// The directory named by SetApplicationBaseDirectory, else the folder of
// the program's executable, else the current directory ("."). Any thread.
std::string ApplicationBaseDirectory();

// Replaces the base directory for every later ApplicationBaseDirectory;
// an empty text returns to the program's folder. Any thread.
void SetApplicationBaseDirectory(const std::string& directory);

#endif  // DESKTOP_WIN_APPLICATION_BASEDIRECTORY_H_
